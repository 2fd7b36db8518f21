#pragma once
#include <filesystem>
#include <string>

namespace publisher {

// Makes the test certificates in `dir` (created if needed), as PEM files:
//   ca.pem ca.key                 the test CA
//   server.pem server.key         127.0.0.1, ::1 and localhost, signed by the test CA
//   untrusted-ca.pem untrusted.pem untrusted.key   the same names under a CA nobody trusts
//   expired.pem expired.key       the right names, signed by the test CA, expired
//   wronghost.pem wronghost.key   signed by the test CA for "wrong.example.test" only
// Files already there are kept; only what is missing is made (all of it if the CA is).
// False with `error` set when it fails.
bool MakeCertificates(const std::filesystem::path& dir, std::string& error);

}  // namespace publisher
