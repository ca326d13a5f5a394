/*
 * Builds a small certificate set by running openssl through the shell, each step writing files
 * that later steps read by name. The constructor makes the folder first, then two CAs, then the
 * leaves they sign, so that order matters. A command that fails throws and ends the setup. The
 * destructor removes the folder with everything in it.
 */
#include "support/TestCertificates.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace sorvane::test {

namespace {

void run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Keeps a value with spaces, such as "/CN=Sorvane test ca", one shell argument.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

} // namespace

const TestCertificates& TestCertificates::get()
{
    // Built on the first call and destroyed at program exit, so the file paths stay valid for the
    // whole run.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-tls-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    caFile_ = makeCa("ca");
    const std::string rogue = makeCa("rogue-ca");
    server_ = makeLeaf("server", "ca", "IP:127.0.0.1,DNS:localhost");
    // The names match the loopback server here, so only the chain check can fail; wrongName_ is
    // the reverse, with a good chain and a name that doesn't match.
    untrusted_ = makeLeaf("untrusted", "rogue-ca", "IP:127.0.0.1,DNS:localhost");
    wrongName_ = makeLeaf("wrong-name", "ca", "DNS:other.example");
}

TestCertificates::~TestCertificates()
{
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TestCertificates::makeCa(const std::string& name) const
{
    const std::string base = (dir_ / name).string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj " + quoted("/CN=Sorvane test " + name) + " -keyout " + quoted(base + ".key") + " -out "
        + quoted(base + ".pem") + " -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    return base + ".pem";
}

// Needs makeCa to have run for ca, since signing reads that CA's .pem and .key.
TestCertificates::Pair TestCertificates::makeLeaf(const std::string& name, const std::string& ca,
                                                  const std::string& altNames) const
{
    const std::string base = (dir_ / name).string();
    const std::string caBase = (dir_ / ca).string();
    {
        // The inner scope closes the stream, so the extensions are on disk before openssl reads
        // them.
        std::ofstream ext(base + ".ext");
        ext << "subjectAltName=" << altNames << "\nbasicConstraints=CA:FALSE\n"
            << "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
    }
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj " + quoted("/CN=" + name)
        + " -keyout " + quoted(base + ".key") + " -out " + quoted(base + ".csr"));
    run("openssl x509 -req -days 2 -in " + quoted(base + ".csr") + " -CA " + quoted(caBase + ".pem") + " -CAkey "
        + quoted(caBase + ".key") + " -CAcreateserial -extfile " + quoted(base + ".ext") + " -out "
        + quoted(base + ".pem"));
    return {base + ".pem", base + ".key"};
}

} // namespace sorvane::test
