// The dashboard as a person sees it, in headless Chromium: the page's
// script renders the rows from /api/branches, a branch that stopped talking
// shows as out of contact while one that talks does not, a blocking event
// shows with its id, description and since when, problem branches come
// first under a summary line, and a screenshot is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "support/chromium.h"
#include "support/cloud_process.h"
#include "support/run_program.h"

namespace zurt::test {
namespace {

using nlohmann::json;

httplib::Headers Key(const std::string& apikey) { return {{"X-Apikey", apikey}}; }

// The rows of the table with every number (ids, counts, times, ages, plot
// geometry) blanked and plurals folded ("hace 1 segundo", "hace 2
// segundos"), so that two renderings a moment apart compare equal.
std::string RowsShape(const std::string& html) {
  auto begin = html.find("<tbody");
  auto end = html.find("</tbody>");
  if (begin == std::string::npos || end == std::string::npos) return "";
  const std::string numbers = std::regex_replace(html.substr(begin, end - begin), std::regex("[0-9]+"), "N");
  return std::regex_replace(numbers, std::regex("(segundo|minuto|hora|día)s"), "$1");
}

// Where the row of a branch starts in the rendered table.
size_t RowAt(const std::string& html, const std::string& name) {
  auto cell = html.find("<td><b>" + name + "</b>");
  return cell == std::string::npos ? cell : html.rfind("<tr", cell);
}

// The row of a branch in the rendered table.
std::string Row(const std::string& html, const std::string& name) {
  auto at = RowAt(html, name);
  if (at == std::string::npos) return "";
  return html.substr(at, html.find("</tr>", at) - at);
}

TEST(CloudDashboardBrowser, SilentBranchAndBlockingEventAsRendered) {
  CloudProcess cloud(false, {"--contact-limit", "2"});
  auto c = cloud.Client();
  std::vector<int64_t> ids;
  for (int i = 0; i < 2; ++i) {
    auto res = c->Post("/sync/api/v2/sync", Key("key-matriz"),
                       R"({"tipo": "FAC", "info": "<event time=\"20240307140509\"></event>"})", "application/json");
    ASSERT_TRUE(res && res->status == 201);
    ids.push_back(json::parse(res->body).at("id").get<int64_t>());
  }
  // Norte reports that Matriz's first event cannot be applied, then goes quiet.
  json status = {
      {"sent",
       {{"success", {{"id", 0}, {"datetime", ""}}}, {"failure", {{"id", 0}, {"datetime", ""}, {"description", ""}}}}},
      {"received",
       {{"success", {{"id", 0}, {"datetime", ""}}},
        {"failure",
         {{"id", ids[0]},
          {"datetime", "2024-03-07T10:00:06-06:00"},
          {"description", "Error 1146: Table 'clientes' doesn't exist <x>"}}}}}};
  auto posted = c->Post("/sync/api/v2/sync/status", Key("key-norte"), status.dump(), "application/json");
  ASSERT_TRUE(posted && posted->status == 200);

  // Matriz polls all along, as a live branch does.
  std::atomic<bool> stop{false};
  std::thread matriz([&] {
    auto mc = cloud.Client();
    while (!stop) {
      mc->Get("/sync/api/v2/sync?limit=100&lastid=0", Key("key-matriz"));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop, matriz};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool silent = false;
  std::string last;
  while (!silent && std::chrono::steady_clock::now() < deadline) {
    auto res = c->Get("/api/branches");
    ASSERT_TRUE(res && res->status == 200);
    last = res->body;
    const json doc = json::parse(last);
    for (const auto& b : doc.at("branches")) {
      silent = silent || (b.at("name") == "Norte" && b.at("contact") == "sin contacto");
    }
    if (!silent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(silent) << "Norte never went out of contact: " << last;

  // The page needs nothing from outside the service.
  auto page = c->Get("/");
  ASSERT_TRUE(page && page->status == 200);
  for (const char* outside : {"http://", "https://", "src=", "href=", "@import", "url("}) {
    EXPECT_EQ(page->body.find(outside), std::string::npos) << outside;
  }

  TempDir work{"zurt-chromium"};
  const std::string url = "http://127.0.0.1:" + std::to_string(cloud.port()) + "/";
  Outcome dom = Chromium(url, "--dump-dom", work);
  const std::string& html = dom.out;
  EXPECT_NE(html.find("data-source=\"api\""), std::string::npos) << "the script did not render from /api/branches\n"
                                                                 << html;

  const std::string norte = Row(html, "Norte"), matrizRow = Row(html, "Matriz"), sur = Row(html, "Sur");
  ASSERT_FALSE(norte.empty()) << html;
  ASSERT_FALSE(matrizRow.empty()) << html;
  EXPECT_NE(norte.find("sin contacto"), std::string::npos) << norte;
  EXPECT_NE(sur.find("sin contacto"), std::string::npos) << "never heard from: " << sur;
  EXPECT_EQ(matrizRow.find("sin contacto"), std::string::npos) << matrizRow;
  EXPECT_NE(matrizRow.find("en contacto"), std::string::npos) << matrizRow;

  // Norte's receiving side is blocked by Matriz's first event.
  // (a received id is the cloud's, told apart from the branch's own queue ids)
  EXPECT_NE(norte.find("bloqueado en el evento de la nube <b>#" + std::to_string(ids[0]) + "</b>"), std::string::npos)
      << norte;
  EXPECT_NE(norte.find("desde <span title=\"2024-03-07T10:00:06-06:00\">hace "), std::string::npos) << norte;
  EXPECT_NE(norte.find("Table 'clientes' doesn't exist &lt;x&gt;"), std::string::npos) << norte;
  EXPECT_EQ(html.find("<x>"), std::string::npos) << "a description is text, never markup";
  // Problem branches first, coloured whole, under a summary line.
  EXPECT_EQ(norte.rfind("<tr class=\"problem\">", 0), 0u) << norte;
  EXPECT_EQ(sur.rfind("<tr class=\"problem\">", 0), 0u) << sur;
  EXPECT_EQ(matrizRow.rfind("<tr><td>", 0), 0u) << matrizRow;
  EXPECT_LT(RowAt(html, "Norte"), RowAt(html, "Matriz"));
  EXPECT_LT(RowAt(html, "Sur"), RowAt(html, "Matriz"));
  for (const char* summary : {"<b>1</b> en contacto", "<span class=\"bad\"><b>1</b> bloqueada</span>",
                              "<span class=\"bad\"><b>2</b> sin contacto</span>"}) {
    EXPECT_NE(html.find(summary), std::string::npos) << summary << "\n" << html;
  }
  // Every branch has its plot; Matriz's shows the events it posted.
  for (const auto* row : {&norte, &matrizRow, &sur}) EXPECT_NE(row->find("<svg class=\"plot\""), std::string::npos);
  EXPECT_NE(matrizRow.find("<rect"), std::string::npos) << matrizRow;
  EXPECT_EQ(norte.find("<rect"), std::string::npos) << norte;

  // The server's rendering (what a browser without scripts shows) and the
  // script's are the same page: the served page without its script, read
  // by the same browser, has the same rows.
  auto served = c->Get("/");
  ASSERT_TRUE(served && served->status == 200);
  std::string serverOnly = served->body;
  const auto script = serverOnly.find("<script>");
  ASSERT_NE(script, std::string::npos);
  serverOnly.erase(script, serverOnly.find("</script>", script) + 9 - script);
  WriteFile(work.path() / "server.html", serverOnly);
  Outcome serverDom = Chromium("file://" + (work.path() / "server.html").string(), "--dump-dom", work);
  EXPECT_NE(serverDom.out.find("data-source=\"server\""), std::string::npos) << serverDom.out;
  EXPECT_FALSE(RowsShape(html).empty());
  EXPECT_EQ(RowsShape(serverDom.out), RowsShape(html));

  const auto shot = work.path() / "dashboard.png";
  Chromium(url, "--screenshot=" + shot.string(), work);
  ASSERT_TRUE(std::filesystem::exists(shot));
  const std::string png = ReadFile(shot);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(png.size(), 20000u) << "a blank page compresses to far less";
}

}  // namespace
}  // namespace zurt::test
