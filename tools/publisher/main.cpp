// morvane-publisher: the publisher's download hosts and analytics endpoint on loopback,
// with switchable faults, for tests and the demo; and the package list of a folder.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/publisher/cert_maker.h"
#include "tools/publisher/demo_command.h"
#include "tools/publisher/list_commands.h"
#include "tools/publisher/serve.h"

namespace {

// Printed on stderr for an unknown command, a wrong argument count or a rejected serve option.
constexpr const char* kUsage =
    "usage: morvane-publisher make-certs DIR\n"
    "       morvane-publisher mklist DIR\n"
    "       morvane-publisher digest FILE\n"
    "       morvane-publisher mkdemo DIR [VERSION]\n"
    "       morvane-publisher serve --root DIR [--https-port N] [--http-port N] [--cert-dir DIR]\n"
    "                         [--cert server|untrusted|expired|wronghost] [--event-log FILE]\n"
    "                         [--fault PATH=FAULT]... [--ready-file FILE] [--stop-at-input-end]\n"
    "  FAULT: stall=N close=N nolength wronglength=N redirect=URL 404 rate=BYTES_PER_SECOND norange gzip\n";

// Misuse exits with 2, while commands return 1 for their own failures.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// make-certs takes exactly one argument, the folder the certificates go to.
int MakeCerts(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage();
    std::string error;
    if (!publisher::MakeCertificates(args[0], error)) {
        std::fprintf(stderr, "morvane-publisher: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// A rejected option prints its reason and then the usage, exiting 2. Otherwise the exit status is
// whatever Serve returns.
int ServeCommand(const std::vector<std::string>& args) {
    publisher::ServeOptions options;
    std::string error;
    if (!publisher::ParseServeOptions(args, options, error)) {
        std::fprintf(stderr, "morvane-publisher: %s\n", error.c_str());
        return Usage();
    }
    return publisher::Serve(options);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    // Everything after the command name, passed on unchanged.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "make-certs") return MakeCerts(args);
    if (command == "serve") return ServeCommand(args);
    // mklist and digest with any other argument count fall through to the usage text.
    if (command == "mklist" && args.size() == 1) return publisher::MklistCommand(args[0], std::cout);
    if (command == "digest" && args.size() == 1) return publisher::DigestCommand(args[0], std::cout);
    if (command == "mkdemo" && (args.size() == 1 || args.size() == 2)) {
        // Without a VERSION argument the demo is made for "1.0.3".
        return publisher::MkdemoCommand(args[0], args.size() == 2 ? args[1] : "1.0.3", std::cout);
    }
    return Usage();
}
