// A zurtsync-cloud child process for the tests and the benchmarks: writes
// its inputs (MySQL settings pointing at a fresh database, a branch
// registry, schema files) into a temp directory, starts the built program
// on free loopback ports, waits until it answers, and stops it on
// destruction. Stop() and Start() (or Restart()) take it down and bring it
// back on the same database and ports; Kill() ends it with SIGKILL. `extraArgs` are added to its command
// line (e.g. {"--contact-limit", "3"}). With HTTPS its certificate
// (certFile()) is self-signed for 127.0.0.1, so a client may trust it alone.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/process.h"
#include "support/failure.h"
#include "support/test_env.h"

namespace zurt::test {

struct TestBranch {
  std::string rfc, apikey;
  int idubicacion;
  std::string nombre;
};

inline const std::vector<TestBranch> kBranches = {
    {"AAA010101AA1", "key-matriz", 1, "Matriz"},
    {"BBB020202BB2", "key-norte", 2, "Norte"},
    {"CCC030303CC3", "key-sur", 3, "Sur"},
};

// A self-signed certificate for 127.0.0.1 and its key, as PEM files.
inline void WriteSelfSignedCert(const std::filesystem::path& cert, const std::filesystem::path& key) {
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  for (auto [nid, value] :
       {std::pair{NID_basic_constraints, "critical,CA:TRUE"}, std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(x, pkey, EVP_sha256()) <= 0) {
    X509_free(x);
    EVP_PKEY_free(pkey);
    return ReportFailure(Severity::Fatal, "cannot sign the test certificate");
  }
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

inline constexpr const char* kCloudCustomSchema = R"({"tablas": [{"nombre": "custom_demo"}]})";
inline constexpr const char* kCloudBaseSchema = R"({"tablas": [{"nombre": "clientes"}]})";

struct CloudOptions {
  bool https = false;
  std::vector<std::string> extraArgs{};
  std::vector<TestBranch> branches = kBranches;
  std::string customSchema = kCloudCustomSchema;  // served by --schema-custom
  std::string baseSchema = kCloudBaseSchema;      // served by --schema-base (with HTTPS)
  bool quiet =
      true;  // its request log (standard output) to the null device, so that a failing test shows its own messages
  std::string dashboardToken{};  // non-empty: asked for by the dashboard (--dashboard-token)
};

class CloudProcess {
 public:
  static constexpr const char* kCustomSchema = kCloudCustomSchema;
  static constexpr const char* kBaseSchema = kCloudBaseSchema;

  // Knows the branches of kBranches, or `branches` when given.
  explicit CloudProcess(bool withHttps = false, std::vector<std::string> extraArgs = {},
                        const std::vector<TestBranch>& branches = kBranches)
      : CloudProcess(CloudOptions{.https = withHttps, .extraArgs = std::move(extraArgs), .branches = branches}) {}

  explicit CloudProcess(CloudOptions options)
      : withHttps_(options.https), quiet_(options.quiet), extraArgs_(std::move(options.extraArgs)) {
    if (!options.dashboardToken.empty()) {
      WriteFile(dir_.path() / "token.txt", options.dashboardToken + "\n");
      extraArgs_.insert(extraArgs_.end(), {"--dashboard-token", "token.txt"});
    }
    const auto& branches = options.branches;
    const auto& s = Mysql();
    nlohmann::json mysql = {
        {"host", s.host}, {"port", s.port}, {"user", s.user}, {"password", s.password}, {"database", db_.name()}};
    WriteFile(dir_.path() / "mysql.json", mysql.dump());
    nlohmann::json known = nlohmann::json::array();
    for (const auto& b : branches) {
      known.push_back({{"rfc", b.rfc}, {"apikey", b.apikey}, {"idubicacion", b.idubicacion}, {"nombre", b.nombre}});
    }
    WriteFile(dir_.path() / "branches.json", known.dump());
    WriteFile(dir_.path() / "custom.json", options.customSchema);
    WriteFile(dir_.path() / "base.json", options.baseSchema);
    port_ = FreePort();
    if (withHttps_) {
      WriteSelfSignedCert(dir_.path() / "cert.pem", dir_.path() / "key.pem");
      do httpsPort_ = FreePort();
      while (httpsPort_ == port_);
    }
    Start();
  }
  ~CloudProcess() { Stop(); }
  CloudProcess(const CloudProcess&) = delete;
  CloudProcess& operator=(const CloudProcess&) = delete;

  int port() const { return port_; }
  int httpsPort() const { return httpsPort_; }
  // The running process's id (0 while stopped), for the benches' CPU figures.
  int pid() const { return child_ ? child_->Pid() : 0; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::string& database() const { return db_.name(); }
  // "http://127.0.0.1:PORT", the plain listener as a location's apihost names it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path certFile() const { return dir_.path() / "cert.pem"; }
  // A pool on its database.
  std::shared_ptr<DB> Db() const { return db_.Open(); }

  // A client for the plain HTTP listener.
  std::unique_ptr<httplib::Client> Client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(30, 0);
    return c;
  }

  void Restart() {
    Stop();
    Start();
  }

  // Starts it again after Stop, on the same database and ports.
  void Start() {
    ProcessSpec spec;
    spec.program = (BinDir() / "zurtsync-cloud").string();
    spec.args = {"--port",     std::to_string(port_), "--mysql-config",  "mysql.json",
                 "--branches", "branches.json",       "--schema-custom", "custom.json"};
    if (withHttps_) {
      spec.args.insert(spec.args.end(), {"--https-port", std::to_string(httpsPort_), "--cert", "cert.pem", "--key",
                                         "key.pem", "--schema-base", "base.json"});
    }
    spec.args.insert(spec.args.end(), extraArgs_.begin(), extraArgs_.end());
    spec.workingDir = dir_.path().string();
    if (quiet_) spec.out = Stdio::Null;
    auto child = StartProcess(spec);
    if (!child.ok()) return ReportFailure(Severity::Fatal, child.error().message());
    child_ = std::move(*child);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto code = child_->TryWait())
        return ReportFailure(Severity::Fatal, "zurtsync-cloud ended at start with code " + std::to_string(*code));
      // Any answer will do: the dashboard may want a token.
      if (auto res = Client()->Get("/"); res && (res->status == 200 || res->status == 401)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ReportFailure(Severity::Fatal, "zurtsync-cloud did not answer on port " + std::to_string(port_));
  }

  // SIGKILL, as a crash of the cloud's machine ends it; Start() brings it back.
  void Kill() {
    if (!child_) return;
    (void)child_->Kill();
    (void)child_->Wait();
    child_.reset();
  }

  // Stops it, as a cloud that cannot be reached.
  void Stop() {
    if (!child_) return;
    (void)child_->Terminate();
    auto code = child_->Wait();
    if (!(code.ok() && *code == 0)) ReportFailure(Severity::Error, "zurtsync-cloud did not stop cleanly");
    child_.reset();
  }

 private:
  bool withHttps_, quiet_;
  std::vector<std::string> extraArgs_;
  TempDatabase db_{"zc"};
  TempDir dir_{"zurt-cloud"};
  int port_ = 0, httpsPort_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace zurt::test
