/*
 * Creates PEM key and certificate pairs for a test CA and the leaves it signs, and for a second CA
 * with one leaf, all in one folder. MakeCertificates creates the folder, holds an exclusive flock
 * on it, and runs MakeTrusted before MakeUntrusted. Each certificate comes from IssueCert with a
 * request built by Authority or Leaf. Save then writes it as a .key file (0600) and a .pem file
 * (0644) through WriteWhole.
 */
#include "tools/publisher/cert_maker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/file_replace.h"
#include "tools/publisher/x509_issuer.h"

namespace publisher {
namespace {

// Stores the message and returns false, so a caller can fail in one return statement.
bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

// Validity bounds below are written as multiples of kDay, one day in seconds.
constexpr long kDay = 24 * 60 * 60;
const std::vector<std::string> kLocalNames = {"IP:127.0.0.1", "IP:::1", "DNS:localhost"};

// Written under a temporary name and renamed, so a file that exists is always whole.
bool WriteWhole(const std::filesystem::path& file, const std::string& bytes, mode_t mode) {
    // An empty PEM is refused, so a zero-length file never appears and is never later taken as
    // present by Present.
    if (bytes.empty()) return false;
    return platform::ReplaceFileContents(file.string(), bytes, mode);
}

bool Save(const std::filesystem::path& dir, const std::string& name, const KeyedCert& keyed) {
    return WriteWhole(dir / (name + ".key"), KeyPem(keyed), 0600) &&
           WriteWhole(dir / (name + ".pem"), CertPem(keyed), 0644);
}

// A pair counts only when both files exist; the error_code overload turns a filesystem error into
// "absent" instead of an exception.
bool Present(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(dir / (name + ".pem"), ec) && std::filesystem::exists(dir / (name + ".key"), ec);
}

// Runs from one day back to 3650 days ahead; the true field is what sets it apart from Leaf, which
// passes false.
CertRequest Authority(const std::string& commonName) {
    return {commonName, {}, true, -kDay, 3650 * kDay};
}

CertRequest Leaf(const std::string& commonName, std::vector<std::string> names, long from, long to) {
    return {commonName, std::move(names), false, from, to};
}

bool MakeTrusted(const std::filesystem::path& dir, std::string& error) {
    std::optional<KeyedCert> ca;
    const bool haveCa = Present(dir, "ca");
    if (haveCa) {
        ca = LoadKeyedCert(dir / "ca.pem", dir / "ca.key");
        if (!ca) return Fail(error, "cannot read ca.pem and ca.key in " + dir.string());
    } else {
        ca = IssueCert(Authority("Morvane Test CA"), nullptr);
        if (!ca || !Save(dir, "ca", *ca)) return Fail(error, "cannot make the test CA");
    }
    const std::pair<std::string, CertRequest> leaves[] = {
        {"server", Leaf("localhost", kLocalNames, -kDay, 3650 * kDay)},
        {"expired", Leaf("localhost", kLocalNames, -60 * kDay, -30 * kDay)},
        {"wronghost", Leaf("wrong.example.test", {"DNS:wrong.example.test"}, -kDay, 3650 * kDay)},
    };
    for (const auto& [name, request] : leaves) {
        // Old leaves are kept only when the CA was already on disk; a newly made CA did not sign
        // them, so every leaf is then issued again.
        if (haveCa && Present(dir, name)) continue;
        // ca is set here, because both branches above return on failure.
        const auto leaf = IssueCert(request, &*ca);
        if (!leaf || !Save(dir, name, *leaf)) return Fail(error, "cannot make " + name + ".pem");
    }
    return true;
}

// The untrusted CA's key is thrown away: nothing else is ever signed by it.
bool MakeUntrusted(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    // Skips only when all three files exist; otherwise the CA and leaf are both made again, since
    // no key remains to sign a new leaf.
    if (Present(dir, "untrusted") && std::filesystem::exists(dir / "untrusted-ca.pem", ec)) return true;
    const auto ca = IssueCert(Authority("Morvane Untrusted CA"), nullptr);
    // If the CA could not be made, leaf stays empty and the check below reports the failure.
    const auto leaf = ca ? IssueCert(Leaf("localhost", kLocalNames, -kDay, 3650 * kDay), &*ca) : std::nullopt;
    if (!leaf || !WriteWhole(dir / "untrusted-ca.pem", CertPem(*ca), 0644) || !Save(dir, "untrusted", *leaf)) {
        return Fail(error, "cannot make the untrusted certificates");
    }
    return true;
}

}  // namespace

bool MakeCertificates(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    // Two runs on one folder must not each make a CA of their own.
    const int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The lock is taken on the directory's own descriptor; flock waits until another holder lets
    // go.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        error = "cannot lock " + dir.string();
        return false;
    }
    // MakeUntrusted runs only if MakeTrusted succeeded, so error holds the first failure.
    const bool ok = MakeTrusted(dir, error) && MakeUntrusted(dir, error);
    // Closing the descriptor also releases the flock.
    close(lock);
    return ok;
}

}  // namespace publisher
