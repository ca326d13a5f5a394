#pragma once

#include <filesystem>
#include <string>

namespace sorvane::test {

// Certificates for loopback TLS tests, made with the openssl command on first use
// in a temporary folder that lives as long as the test program.
class TestCertificates {
public:
    struct Pair {
        std::string cert; // PEM file
        std::string key;  // PEM file
    };

    static const TestCertificates& get();

    const std::string& caFile() const { return caFile_; }
    // For 127.0.0.1 and localhost, signed by the test CA.
    const Pair& server() const { return server_; }
    // The same names, signed by a CA nobody trusts.
    const Pair& untrusted() const { return untrusted_; }
    // Signed by the test CA, but for other.example only.
    const Pair& wrongName() const { return wrongName_; }

    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

private:
    TestCertificates();
    ~TestCertificates();
    std::string makeCa(const std::string& name) const;
    Pair makeLeaf(const std::string& name, const std::string& ca, const std::string& altNames) const;

    std::filesystem::path dir_;
    std::string caFile_;
    Pair server_;
    Pair untrusted_;
    Pair wrongName_;
};

} // namespace sorvane::test
