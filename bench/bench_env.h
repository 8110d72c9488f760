// What the benchmark programs share about their surroundings: the MariaDB
// that bench/run starts (named by the ZURT_TEST_MYSQL_* variables) and whole
// files read and written at once.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct BenchMysql {
  std::string host, port, user, password;
};

// The variable `name`, or `fallback` when it is not set.
inline std::string BenchEnv(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

inline BenchMysql BenchMysqlFromEnv() {
  return {BenchEnv("ZURT_TEST_MYSQL_HOST", "127.0.0.1"), BenchEnv("ZURT_TEST_MYSQL_PORT", "3306"),
          BenchEnv("ZURT_TEST_MYSQL_USER", "root"), BenchEnv("ZURT_TEST_MYSQL_PASSWORD", "")};
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteAll(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}
