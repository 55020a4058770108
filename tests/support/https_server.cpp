#include "support/https_server.h"

#include "support/wait.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/core.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace test_support {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(fmt::format("test certificate: {} failed", what));
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`; self-signed when no issuer is given.
Cert make_cert(EVP_PKEY* key, const std::string& cn, long serial, X509* issuer) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signing"); }

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "opening a PEM file");
    bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    check(ok, "writing PEM");
}

// Reads one PEM object with `reader` (PEM_read_X509, PEM_read_PrivateKey).
template <class Owner, class Reader>
Owner read_pem(const std::filesystem::path& path, Reader reader) {
    FILE* f = std::fopen(path.c_str(), "rb");
    check(f != nullptr, "opening a PEM file");
    Owner value(reader(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    check(value != nullptr, "reading a PEM file");
    return value;
}

std::optional<std::string> header_of(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
}

} // namespace

TestCa::TestCa(const std::filesystem::path& folder)
    : folder_(folder), cert_file_(folder / "test-ca.pem"), key_file_(folder / "test-ca.key") {
    auto key = new_key();
    auto cert = make_cert(key.get(), "Test CA", 1, nullptr);
    add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    sign(cert.get(), key.get());
    write_pem(cert_file_, cert.get(), nullptr);
    write_pem(key_file_, nullptr, key.get());
}

TestCa::Leaf TestCa::issue_leaf(const std::vector<std::string>& hosts) {
    check(!hosts.empty(), "a leaf without host names");
    auto ca_cert = read_pem<Cert>(cert_file_, PEM_read_X509);
    auto ca_key = read_pem<Key>(key_file_, PEM_read_PrivateKey);
    auto key = new_key();
    ++issued_;
    auto cert = make_cert(key.get(), hosts.front(), 1 + issued_, ca_cert.get());
    std::string san;
    for (const auto& h : hosts) san += fmt::format("DNS:{},", h);
    san += "IP:127.0.0.1";
    add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, san);
    sign(cert.get(), ca_key.get());
    Leaf leaf{folder_ / fmt::format("leaf-{}.pem", issued_), folder_ / fmt::format("leaf-{}.key", issued_)};
    write_pem(leaf.cert_file, cert.get(), nullptr);
    write_pem(leaf.key_file, nullptr, key.get());
    return leaf;
}

HttpsServer::HttpsServer(TestCa& ca, const std::vector<std::string>& hosts, std::size_t concurrent) : hosts_(hosts) {
    auto leaf = ca.issue_leaf(hosts);
    server_ = std::make_unique<httplib::SSLServer>(leaf.cert_file.c_str(), leaf.key_file.c_str());
    if (!server_->is_valid()) throw std::runtime_error("test HTTPS server: certificate not accepted");
    if (concurrent) server_->new_task_queue = [concurrent] { return new httplib::ThreadPool(concurrent); };
    server_->set_tcp_nodelay(true); // as real servers do: no small write waits for the peer's delayed ack
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        for (const auto& [k, v] : req.params) r.query += fmt::format("{}{}={}", r.query.empty() ? "" : "&", k, v);
        r.host = req.get_header_value("Host");
        r.range = header_of(req, "Range");
        r.authorization = header_of(req, "Authorization");
        r.headers = req.headers;
        std::lock_guard lock(mu_);
        requests_.push_back(std::move(r));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTPS server: no port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    if (!wait_until([this] { return server_->is_running(); }))
        throw std::runtime_error("test HTTPS server did not start");
}

HttpsServer::~HttpsServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void HttpsServer::get(const std::string& path, Handler handler) { server_->Get(path, std::move(handler)); }

std::string HttpsServer::connect_to(const std::string& host, int from_port) const {
    return fmt::format("{}:{}:127.0.0.1:{}", host, from_port, port_);
}

std::vector<std::string> HttpsServer::connect_to_all() const {
    std::vector<std::string> out;
    for (const auto& h : hosts_) out.push_back(connect_to(h));
    return out;
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::size_t HttpsServer::request_count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
}

void serve_bytes(const httplib::Request&, httplib::Response& res, const std::string& bytes,
                 const std::string& content_type) {
    // cpp-httplib answers a single Range itself from the whole content: 206 with Content-Range, or
    // 416 past the end.
    res.set_header("Accept-Ranges", "bytes");
    res.set_content(bytes, content_type.c_str());
}

void redirect(httplib::Response& res, const std::string& location, int status) {
    res.status = status;
    res.set_header("Location", location);
}

void drip(httplib::Response& res, std::string bytes, Drip how, const std::string& content_type) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto write_from = [data, how](std::size_t offset, httplib::DataSink& sink) {
        const std::size_t limit = how.cut_after ? std::min(*how.cut_after, data->size()) : data->size();
        if (offset >= limit) {
            if (how.cut_after && *how.cut_after < data->size()) return false; // closes the connection
            if (how.chunked) sink.done();
            return true;
        }
        if (offset > 0 && how.pause.count() > 0) std::this_thread::sleep_for(how.pause);
        const std::size_t n = std::min(how.chunk, limit - offset);
        if (!sink.write(data->data() + offset, n)) return false;
        if (how.on_write) how.on_write(offset + n);
        return true;
    };
    if (how.chunked) {
        res.set_chunked_content_provider(content_type, write_from);
    } else {
        res.set_content_provider(data->size(), content_type,
                                 [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return write_from(offset, sink);
                                 });
    }
}

} // namespace test_support
