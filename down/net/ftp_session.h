#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace down::net {

// One FTP control connection: log in, binary mode, passive data connections.
class FtpSession {
public:
    // A missing flag is one that is never raised.
    FtpSession(const std::int32_t* stopFlag, const std::int32_t* partFlag, int seconds);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Connects (`attempts` tries), reads the greeting, logs in and switches to binary mode.
    // False when the connection failed (`*connected` false) or a command was refused.
    bool Open(const std::string& host, int port, const std::string& user, const std::string& password, int attempts,
              bool* connected);

    // The size of `path` from "SIZE"; -1 when the server gives none.
    std::int64_t Size(const std::string& path);

    // Opens a passive data connection and starts sending `path` from `offset` ("REST", "RETR").
    // Returns the data socket, empty on failure.
    platform::UniqueFd Retrieve(const std::string& path, std::int64_t offset);

    // Sends a command line and reads its reply; the reply code, or -1 when none came.
    int Command(std::string_view line, std::string* reply = nullptr);

private:
    int ReadReply(std::string* reply);
    bool ReadLine(std::string* line);
    int PassivePort(bool extended);

    const std::int32_t* stopFlag_;
    const std::int32_t* partFlag_;
    int seconds_;
    platform::UniqueFd sock_;
    std::string pending_;  // received bytes not yet taken as a line
};

// Parses the port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply; -1 when malformed.
int PassiveReplyPort(std::string_view reply);

// Parses the port of a "229 Entering Extended Passive Mode (|||port|)" reply; -1 when malformed.
int ExtendedPassiveReplyPort(std::string_view reply);

}  // namespace down::net
