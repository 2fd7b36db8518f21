/*
 * Reads the serve arguments as option and value pairs, apart from the lone flag
 * --stop-at-input-end. Take checks and stores each pair, and the first bad one stops parsing with
 * its message. Options may repeat: later values overwrite earlier ones, except --fault, which
 * accumulates. --root must appear.
 */
#include "tools/publisher/serve_options.h"

#include <algorithm>
#include <charconv>

namespace publisher {
namespace {

bool ParsePort(const std::string& text, int& port) {
    int value = -1;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Accepts 0 to 65535, and 0 is kept as "any free port". "80x" fails because ptr stops before
    // the end, and "-1" parses but is below 0.
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 0 || value > 65535) return false;
    // The port is written only on success, so a rejected value leaves the earlier setting.
    port = value;
    return true;
}

// A certificate name becomes a file name in the certificate folder: nothing that leaves it.
bool IsCertName(const std::string& name) {
    // Only lower-case letters, digits, '-' and '_' pass, so no '/' or '.' can appear: "server"
    // passes and "../x" does not.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool Take(const std::string& option, const std::string& value, ServeOptions& options, std::string& error) {
    if (option == "--root") {
        options.root = value;
    } else if (option == "--https-port" || option == "--http-port") {
        // The ternary picks which of the two fields the parsed port goes into.
        if (!ParsePort(value, option == "--https-port" ? options.httpsPort : options.httpPort)) {
            error = "bad port for " + option + ": " + value;
            return false;
        }
    } else if (option == "--cert-dir") {
        options.certDir = value;
    } else if (option == "--cert") {
        if (!IsCertName(value)) {
            error = "bad certificate name: " + value;
            return false;
        }
        options.cert = value;
    } else if (option == "--event-log") {
        options.eventLog = value;
    } else if (option == "--ready-file") {
        options.readyFile = value;
    } else if (option == "--fault") {
        auto fault = ParsePathFault(value);
        if (!fault) {
            error = "bad fault (want PATH=FAULT): " + value;
            return false;
        }
        options.faults.push_back(std::move(*fault));
    } else {
        error = "unknown option " + option;
        return false;
    }
    return true;
}

}  // namespace

bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions& options, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--stop-at-input-end") {
            options.stopAtInputEnd = true;
            continue;
        }
        // An option that needs a value but comes last is an error rather than taking an empty
        // value. An unknown option in last place gets this message too.
        if (i + 1 >= args.size()) {
            error = "missing value for " + args[i];
            return false;
        }
        if (!Take(args[i], args[i + 1], options, error)) return false;
        // Skips the value Take just consumed.
        ++i;
    }
    if (options.root.empty()) {
        error = "--root is required";
        return false;
    }
    return true;
}

}  // namespace publisher
