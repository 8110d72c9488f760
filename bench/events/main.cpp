// Reads and writes a typical event document (about 600 bytes: a customer
// movement with its ledger row) in a loop and prints documents per second
// per core: first on one thread, then with one thread per hardware thread.
// That document has an escaped value, so expat reads it. Then the time one
// thread takes to read the intake benchmark's document, which is plain, as
// intake does (nothing may follow the root), in µs per document.
//
//   bench_events [seconds per measurement, default 2]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "events/events.h"

#include "bench_row.h"
#include "ingest/event600.h"

namespace {

using Clock = std::chrono::steady_clock;

// Must already be in the exact form the writer emits, attribute order and the escaped ampersand
// included, because main compares the written text with it byte for byte.
const std::string kDocument =
    "<event dev=\"CAJA-SUCURSAL-02\" usr=\"17\" time=\"20240307140509\" loc=\"1\" ref=\"FAC-0001234\" "
    "type=\"MOVCXC\" src=\"facturacion\" version=\"2\">"
    "<action cmd=\"write\" tbl=\"cxc\"><dbf fld=\"NUMCLI+NUMDOC\" val=\"  123FAC-0001234\"></dbf>"
    "<keys numcli=\"123\" numdoc=\"FAC-0001234\" tipo=\"F\"></keys>"
    "<flds fecha=\"20240307\" vence=\"20240406\" importe=\"1500.50\" saldo=\"1500.50\" moneda=\"MXN\" "
    "concepto=\"Venta de mostrador &amp; servicio\" numalm=\"1\" numvend=\"4\"></flds></action>"
    "<action cmd=\"modid\" tbl=\"clientes\"><dbf fld=\"NUMCLI\" val=\"  123\"></dbf>"
    "<keys numcli=\"123\"></keys><flds saldo=\"8250.75\" ultcompra=\"20240307\" "
    "nombre=\"Comercializadora del Norte\"></flds></action></event>";

struct Rate {
  // Operations per second of one thread, averaged over the threads, not the total of all of them.
  double perSecond = 0;
  bool ok = true;
};

// Runs `op` on `threads` threads for `seconds` and returns operations per
// second per thread.
template <typename Op>
Rate Measure(int threads, double seconds, Op op) {
  // Atomic because several threads may set it; a failed operation is recorded but still counted,
  // and the loop runs on.
  std::atomic<bool> failed{false};
  std::vector<long> counts(threads, 0);
  std::vector<std::thread> pool;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      long n = 0;
      while (Clock::now() < deadline) {
        // The clock is read once per 256 operations so that its cost hardly shows in the rate. A
        // thread may therefore run past the deadline by up to one batch.
        for (int i = 0; i < 256; ++i) {
          if (!op()) failed = true;
        }
        n += 256;
      }
      // Each thread writes its own slot once, at its end, and the slots are read only after the
      // joins, so the counts need no lock.
      counts[t] = n;
    });
  }
  for (auto& th : pool) th.join();
  // Taken after the joins, so the time spent past the deadline is divided in along with the
  // operations done in it.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  long total = 0;
  for (long c : counts) total += c;
  // With 4 threads, 800000 operations in 2 seconds give 400000 per second in total and 100000 per
  // thread.
  return {total / elapsed / threads, !failed};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  auto parsed = zurt::ParseEventXML(kDocument);
  if (!parsed.ok()) {
    std::fprintf(stderr, "sample does not parse: %s\n", parsed.error().message().c_str());
    return 1;
  }
  const zurt::EventXML event = *parsed;
  auto written = zurt::WriteEventXML(event);
  if (!written.ok() || *written != kDocument) {
    std::fprintf(stderr, "sample does not write back byte for byte\n");
    return 1;
  }

  const auto read = [] { return zurt::ParseEventXML(kDocument).ok(); };
  const auto write = [&event] { return zurt::WriteEventXML(event).ok(); };
  const int cores = std::max(1u, std::thread::hardware_concurrency());

  std::printf("event document: %zu bytes\n", kDocument.size());
  bool ok = true;
  for (int threads : {1, cores}) {
    const Rate r = Measure(threads, seconds, read);
    const Rate w = Measure(threads, seconds, write);
    ok = ok && r.ok && w.ok;
    std::printf("%2d thread(s): read %10.0f docs/s per core   write %10.0f docs/s per core\n", threads, r.perSecond,
                w.perSecond);
    if (threads == 1) {
      BenchRow("events: read a 600-byte document, 1 core", "docs/s", r.perSecond);
      BenchRow("events: write a 600-byte document, 1 core", "docs/s", w.perSecond);
    }
  }

  const std::string intake = Event600();
  if (!zurt::ParseEventXML(intake, zurt::AfterRoot::Refused).ok()) {
    std::fprintf(stderr, "the intake document does not parse\n");
    return 1;
  }
  const Rate in = Measure(1, seconds, [&intake] { return zurt::ParseEventXML(intake, zurt::AfterRoot::Refused).ok(); });
  ok = ok && in.ok;
  std::printf("intake document (%zu bytes), 1 thread: read %.3f us per document\n", intake.size(), 1e6 / in.perSecond);
  BenchRow("events: read the 600-byte intake document", "us/doc", 1e6 / in.perSecond);
  return ok ? 0 : 1;
}
