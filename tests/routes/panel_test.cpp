// The branch's status page as the server writes it: every state of a
// location is told apart, the processes and the summary follow what runs,
// and a failure description (foreign text) is never markup.
#include <gtest/gtest.h>

#include "routes/panel.h"
#include "support/panel_section.h"

namespace zurt {
namespace {

// Feeds hand-built location views and a process liveness record to PanelHtml and searches the
// returned page for fixed fragments. The first test puts four locations on one page, each in a
// different state, and cuts out the section of each by name, so that a fragment found for one
// cannot satisfy the check of another. The page-wide process list and summary are checked on the
// whole text. The second test covers the page with nothing wrong.
LocationView View(const std::string& name, bool inHttp, bool inEngine) {
  LocationView v;
  v.state.Name = name;
  v.inHttp = inHttp;
  v.inEngine = inEngine;
  return v;
}

TEST(Panel, TellsEachLocationStateAndNeverRendersADescriptionAsMarkup) {
  Liveness live;  // no process record: nothing runs
  live.httpAnswers = true;
  LocationView blocked = View("matriz", true, true);
  blocked.state.Queued = 3;
  // A nonzero failure id is what marks a side as blocked; the sent side keeps its default and must
  // not be reported.
  blocked.state.Received.FailureID = 9;
  blocked.state.Received.FailureDateTime = "2024-03-07T10:00:06-06:00";
  blocked.state.Received.FailureDescription = "<script>alert(1)</script> & 'x'";
  LocationView stopped = View("norte", true, false);
  LocationView unread = View("sur", false, false);
  unread.unreadable = "no corre en zurtsync-http";
  LocationView flowing = View("oeste", true, true);
  flowing.state.Sent.SuccessID = 4;
  flowing.state.Sent.SuccessDateTime = "2024-03-07T10:00:00-06:00";

  const std::string html = PanelHtml(live, {blocked, stopped, unread, flowing}, "2024-03-07T10:01:00-06:00");

  // Searched over the whole page, so a script element of the page's own would fail here as well.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  const std::string b = test::PanelSection(html, "matriz");
  EXPECT_NE(b.find("data-estado=\"bloqueada\""), std::string::npos) << b;
  EXPECT_NE(b.find("class=\"ubicacion problema\""), std::string::npos);
  EXPECT_NE(b.find("BLOQUEADO lado remoto (recepcion)</b>: evento #9 desde"), std::string::npos) << b;
  EXPECT_NE(b.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &#39;x&#39;"), std::string::npos) << b;
  EXPECT_NE(b.find("<dt>Por aplicar</dt><dd><b>3</b></dd>"), std::string::npos);
  // The failure has a date, yet it does not count as contact: without a successful exchange the
  // panel shows no data.
  EXPECT_NE(b.find("<dt>Ultimo contacto con QELVAN</dt><dd>sin datos</dd>"), std::string::npos);

  const std::string s = test::PanelSection(html, "norte");
  EXPECT_NE(s.find("data-estado=\"no-corre\""), std::string::npos) << s;
  EXPECT_NE(s.find("No corre en zurtsync-eventos;"), std::string::npos) << s;
  const std::string u = test::PanelSection(html, "sur");
  EXPECT_NE(u.find("No corre en zurtsync-http y zurtsync-eventos;"), std::string::npos) << u;
  EXPECT_NE(u.find("<dt>Por aplicar</dt><dd>sin datos</dd>"), std::string::npos) << u;

  const std::string f = test::PanelSection(html, "oeste");
  EXPECT_NE(f.find("data-estado=\"al-corriente\""), std::string::npos) << f;
  EXPECT_EQ(f.find("problema"), std::string::npos) << f;
  // The match stops after "hace", so the wording of the age is left open while the title pins the
  // exact time.
  EXPECT_NE(f.find("<dt>Ultimo enviado</dt><dd>#4, <span title=\"2024-03-07T10:00:00-06:00\">hace "), std::string::npos)
      << f;
  EXPECT_NE(f.find("<dt>Ultimo contacto con QELVAN</dt><dd><span title=\"2024-03-07T10:00:00-06:00\">"),
            std::string::npos);

  EXPECT_NE(html.find("<dt>zurtsync-eventos</dt><dd><span class=\"aviso\">NO CORRE</span>"), std::string::npos);
  // The two that do not run are norte, missing in one process, and sur, missing in both. The
  // wording must switch between singular and plural.
  EXPECT_NE(html.find("Atencion: un trabajador no responde, 1 ubicacion bloqueada, 2 ubicaciones no corren"),
            std::string::npos)
      << html;
}

TEST(Panel, AllRunningSaysSo) {
  Liveness live;
  live.httpAnswers = live.engineTicking = live.engine.running = true;
  // The record has to be filled in before its fields are set through the arrow below.
  live.engine.rec = ProcessRecord();
  live.engine.rec->Pid = 42;
  live.engine.rec->Started = "2024-03-07T10:00:00-06:00";
  const std::string html = PanelHtml(live, {View("matriz", true, true)}, "2024-03-07T10:01:00-06:00");
  EXPECT_NE(html.find("<p id=\"resumen\" class=\"ok\">Todo en marcha</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<dt>zurtsync-eventos</dt><dd><span class=\"ok\">corre</span> desde"), std::string::npos);
  EXPECT_NE(html.find("PID 42<br>ultimo ciclo: ninguno todavia</dd>"), std::string::npos) << html;
}

}  // namespace
}  // namespace zurt
