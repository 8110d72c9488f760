// The dashboard's script: every few seconds it fetches api/branches and
// renders the rows and the header line again. Each function mirrors the
// one of the same name in dashboard.cpp, so that the page looks the same
// whether the server or the script drew it; change both together.
#include "dashboard.h"

namespace zurt::cloud {

// Runs inside a closure and refreshes once at load, then at the interval read from data-refresh. A
// successful fetch replaces the rows and stores the new header in lastMeta; a failed one appends
// its notice to lastMeta, not to the displayed text, so repeated failures do not pile up notices.
// Math.floor stands in for the integer division of the C++ code: counts 3 of peak 10 give floor(89
// / 10) = 8 in both. The text is placed inline in the page, so it must not contain a closing
// script tag, nor the delimiter that ends this raw literal.
const char* const kDashboardScript = R"JS(
(function () {
  'use strict';
  var BAR_WIDTH = 3, PLOT_HEIGHT = 50, BAR_TOP = 12, BASELINE = 40;
  var table = document.querySelector('table[data-source]');
  var refreshSeconds = Number(table.getAttribute('data-refresh'));
  var lastMeta = document.getElementById('meta').innerHTML;

  function escapeHtml(v) {
    return String(v).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }
  function duration(seconds) {
    var out = (seconds % 60) + 's';
    if (seconds >= 60) out = (Math.floor(seconds / 60) % 60) + 'm' + out;
    if (seconds >= 3600) out = (Math.floor(seconds / 3600) % 24) + 'h' + out;
    if (seconds >= 86400) out = Math.floor(seconds / 86400) + 'd' + out;
    return out;
  }
  function small(html) { return '<span class="small">' + html + '</span>'; }
  function moment(m) { return escapeHtml(m.datetime) + small('hace ' + duration(m.age_seconds)); }
  function smallMoment(m) { return small(escapeHtml(m.datetime)) + small('hace ' + duration(m.age_seconds)); }

  function plot(counts) {
    var max = 0, total = 0, i;
    for (i = 0; i < counts.length; ++i) { max = Math.max(max, counts[i]); total += counts[i]; }
    var w = BAR_WIDTH * counts.length, h = PLOT_HEIGHT;
    var svg = '<svg class="plot" width="' + w + '" height="' + h + '" viewBox="0 0 ' + w + ' ' + h +
              '" role="img"><title>' + total + ' eventos recibidos en la última hora, por minuto</title>' +
              '<text x="0" y="9">máx ' + max + '/min</text>';
    for (i = 0; i < counts.length; ++i) {
      var n = counts[i];
      if (n === 0) continue;
      var bar = Math.max(1, Math.floor((n * (BASELINE - BAR_TOP) + Math.floor(max / 2)) / max));
      svg += '<rect x="' + i * BAR_WIDTH + '" y="' + (BASELINE - bar) + '" width="' + (BAR_WIDTH - 1) +
             '" height="' + bar + '"/>';
    }
    return svg + '<line x1="0" y1="' + BASELINE + '.5" x2="' + w + '" y2="' + BASELINE + '.5"/>' +
           '<text x="0" y="49">-60 min</text><text x="' + w + '" y="49" text-anchor="end">ahora</text></svg>';
  }

  function side(status, blocking, name) {
    if (status === null) return '<td class="none">&mdash;</td>';
    var success = status[name].success;
    var html = blocking === null ? '<td>' : '<td class="fail">';
    if (success.id === 0 && success.datetime === '') {
      html += '&mdash;';
    } else {
      html += '#' + success.id + small(escapeHtml(success.datetime));
    }
    if (blocking === null) return html + small('sin bloqueo') + '</td>';
    var since = 'desde ' + escapeHtml(blocking.since);
    if (blocking.age_seconds !== null) since += ' &middot; hace ' + duration(blocking.age_seconds);
    return html + '<div class="block">bloqueado en <b>#' + blocking.id + '</b>' + small(since) +
           escapeHtml(blocking.description) + '</div></td>';
  }

  function row(b) {
    // Split so that the script's own text never reads as the start of a row.
    var html = '<tr>' + '<td><b>' + escapeHtml(b.name) + '</b>' +
               small(escapeHtml(b.rfc) + ' &middot; ubicación ' + b.idubicacion) + '</td>';

    html += b.in_contact ? '<td class="live">' : '<td class="lost">';
    html += '<b>' + escapeHtml(b.contact) + '</b>';
    html += b.last_contact === null ? small('nunca') : smallMoment(b.last_contact);
    html += '</td>';

    html += '<td><b>' + b.events_received + '</b> en total';
    if (b.last_event !== null) {
      html += small('último #' + b.last_event.id + ' &middot; ' + escapeHtml(b.last_event.datetime));
    }
    html += plot(b.received_per_minute) + '</td>';

    html += '<td><b>' + b.events_waiting + '</b> en espera<ul>';
    b.waiting_by_origin.forEach(function (w) {
      html += '<li>' + escapeHtml(w.name) + ': <b>' + w.count + '</b></li>';
    });
    html += '</ul>' + small('tras #' + b.position) + '</td>';

    html += side(b.status, b.blocked.sent, 'sent');
    html += side(b.status, b.blocked.received, 'received');

    if (b.status_received_at !== null && b.status !== null) {
      html += '<td>' + moment(b.status_received_at) + '</td>';
    } else {
      html += '<td class="none">' + escapeHtml(b.status_error === '' ? 'sin status recibido' : b.status_error) +
              '</td>';
    }
    return html + '</tr>\n';
  }

  function rows(branches) {
    if (branches.length === 0) return '<tr><td colspan="7" class="none">No hay sucursales registradas</td></tr>\n';
    return branches.map(row).join('');
  }

  function meta(overview) {
    return 'Actualizado ' + escapeHtml(overview.generated_at) + ' &middot; cada ' + refreshSeconds +
           ' s &middot; límite de contacto ' + duration(overview.contact_limit_seconds);
  }

  function refresh() {
    fetch('api/branches', { cache: 'no-store' })
      .then(function (res) {
        if (!res.ok) throw new Error('HTTP ' + res.status);
        return res.json();
      })
      .then(function (overview) {
        document.getElementById('rows').innerHTML = rows(overview.branches);
        lastMeta = meta(overview);
        document.getElementById('meta').innerHTML = lastMeta;
        table.setAttribute('data-source', 'api');
      })
      .catch(function (err) {
        // Keep the last rows; say that they are no longer current.
        document.getElementById('meta').innerHTML = lastMeta +
          ' &middot; <span style="color: #a11">sin respuesta del servicio (' + escapeHtml(err.message) + ')</span>';
      });
  }

  refresh();
  setInterval(refresh, refreshSeconds * 1000);
})();
)JS";

}  // namespace zurt::cloud
