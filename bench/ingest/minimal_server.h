// The reference that zurtsync-http's intake is measured against: the least
// an HTTP server can do to store a posted event. One thread per
// connection, blocking sockets, a request read by Content-Length, the
// same prepared INSERT as the worker (mySql::InsertEvent on a pool), and
// a 201 with the row's id. With `insert` false it answers the 201 without
// touching MySQL: the cost of the HTTP exchange alone.
//
// The bench runs it as a child process of its own (bench_ingest --minimal
// PORT DB insert|http), so /proc tells its CPU apart from the client's.
// ReadHttpMessage also serves the bench's open-loop client.
#pragma once

#include <boost/asio.hpp>

#include <cstdio>
#include <string>
#include <thread>

#include "store/mysql.h"
#include "utils/db_mysql.h"

#include "bench_env.h"

namespace minimal {

using tcp = boost::asio::ip::tcp;

// Reads one HTTP message (head, then a body of Content-Length bytes) from
// `sock`; `buf` keeps what arrived beyond it for the next call. False when
// the peer closed or the read failed.
inline bool ReadHttpMessage(tcp::socket& sock, std::string& buf, std::string& body) {
  char chunk[16384];
  size_t headEnd;
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    boost::system::error_code ec;
    const size_t n = sock.read_some(boost::asio::buffer(chunk), ec);
    if (ec) return false;
    buf.append(chunk, n);
  }
  size_t length = 0;
  for (size_t at = buf.find("\r\n"); at < headEnd; at = buf.find("\r\n", at + 2)) {
    static const std::string kLength = "content-length:";
    if (at + 2 + kLength.size() > headEnd) break;
    bool same = true;
    for (size_t i = 0; i < kLength.size() && same; ++i) same = std::tolower(buf[at + 2 + i]) == kLength[i];
    if (same) length = std::strtoul(buf.c_str() + at + 2 + kLength.size(), nullptr, 10);
  }
  const size_t total = headEnd + 4 + length;
  while (buf.size() < total) {
    boost::system::error_code ec;
    const size_t n = sock.read_some(boost::asio::buffer(chunk), ec);
    if (ec) return false;
    buf.append(chunk, n);
  }
  body.assign(buf, headEnd + 4, length);
  buf.erase(0, total);
  return true;
}

inline void ServeConnection(tcp::socket sock, zurt::mySql* my) {
  std::string buf, body;
  while (ReadHttpMessage(sock, buf, body)) {
    int64_t id = 0;
    if (my) {
      auto inserted = my->InsertEvent(body);
      if (!inserted.ok()) return;
      id = *inserted;
    }
    const std::string json = "{\"id\":" + std::to_string(id) + ",\"msg\":\"Evento Insertado\"}";
    const std::string answer =
        "HTTP/1.1 201 Created\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
        std::to_string(json.size()) + "\r\n\r\n" + json;
    boost::system::error_code ec;
    boost::asio::write(sock, boost::asio::buffer(answer), ec);
    if (ec) return;
  }
}

// Serves on 127.0.0.1:port until killed.
inline int Run(int port, const std::string& db, bool insert) {
  zurt::mySql my;
  if (insert) {
    const BenchMysql m = BenchMysqlFromEnv();
    auto pool = zurt::OpenMYSQL(m.user, m.password, m.host, m.port, db);
    if (!pool.err.ok()) {
      std::fprintf(stderr, "minimal server: %s\n", pool.err.message().c_str());
      return 1;
    }
    my.DB = pool.db;
  }
  boost::asio::io_context ioc;
  tcp::acceptor acceptor(ioc,
                         tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  for (;;) {
    tcp::socket sock(ioc);
    acceptor.accept(sock);
    sock.set_option(tcp::no_delay(true));
    std::thread(ServeConnection, std::move(sock), insert ? &my : nullptr).detach();
  }
}

}  // namespace minimal
