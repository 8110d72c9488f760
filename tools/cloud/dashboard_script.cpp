// The dashboard's script: every few seconds it fetches api/branches and
// renders the rows, the summary and the header line again. Each function mirrors the
// one of the same name in dashboard.cpp, so that the page looks the same
// whether the server or the script drew it; change both together.
#include "dashboard.h"

namespace zurt::cloud {

// Every value built here ends up in innerHTML, so text from the document must pass through
// escapeHtml before it is joined to markup. lastMeta holds the header of the last good answer, and
// a failure appends its notice to that copy, so repeated failures show one notice instead of a
// growing chain. In plot, counts scale to 38 of the 40 units, rounded: with a maximum of 100, a
// count of 50 gives a bar of 19, and a count of 1 rounds to 0 but is raised to 1 so it stays
// visible. Zero counts are skipped, which also avoids dividing by a zero maximum.
const char* const kDashboardScript = R"JS(
(function () {
  'use strict';
  var PLOT_HEIGHT = 40;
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
  function ago(seconds) {
    function words(n, one, many) { return 'hace ' + n + ' ' + (n === 1 ? one : many); }
    if (seconds < 60) return words(seconds, 'segundo', 'segundos');
    if (seconds < 3600) return words(Math.floor(seconds / 60), 'minuto', 'minutos');
    if (seconds < 86400) return words(Math.floor(seconds / 3600), 'hora', 'horas');
    return words(Math.floor(seconds / 86400), 'día', 'días');
  }
  function small(html) { return '<span class="small">' + html + '</span>'; }
  function age(datetime, ageSeconds) {
    var text = ageSeconds === null ? escapeHtml(datetime) : ago(ageSeconds);
    return '<span title="' + escapeHtml(datetime) + '">' + text + '</span>';
  }
  function moment(m) { return age(m.datetime, m.age_seconds); }
  function blocked(b) { return b.blocked.sent !== null || b.blocked.received !== null; }
  function problem(b) { return !b.in_contact || blocked(b); }

  function plot(counts) {
    var max = 0, total = 0, i;
    for (i = 0; i < counts.length; ++i) { max = Math.max(max, counts[i]); total += counts[i]; }
    var w = counts.length, h = PLOT_HEIGHT;
    var svg = '<svg class="plot" viewBox="0 0 ' + w + ' ' + h + '" preserveAspectRatio="none" role="img"><title>' +
              total + ' eventos recibidos en la última hora, por minuto</title>';
    for (i = 0; i < counts.length; ++i) {
      var n = counts[i];
      if (n === 0) continue;
      var bar = Math.max(1, Math.floor((n * (PLOT_HEIGHT - 2) + Math.floor(max / 2)) / max));
      svg += '<rect x="' + i + '" y="' + (PLOT_HEIGHT - bar) + '" width="0.8" height="' + bar + '"/>';
    }
    return svg + '<line x1="0" y1="' + h + '" x2="' + w + '" y2="' + h + '" vector-effect="non-scaling-stroke"/>' +
           '</svg><span class="axis"><span>-60 min</span><span>máx ' + max + '/min</span><span>ahora</span></span>';
  }

  function side(status, blocking, name) {
    if (status === null) return '<td class="none">&mdash;</td>';
    var success = status[name].success;
    var html = blocking === null ? '<td>' : '<td class="fail">';
    if (success.id === 0 && success.datetime === '') {
      html += '&mdash;';
    } else {
      html += '#' + success.id + small(moment(success));
    }
    if (blocking === null) return html + small('sin bloqueo') + '</td>';
    var which = name === 'sent' ? 'su evento local' : 'el evento de la nube';
    return html + '<div class="block">bloqueado en ' + which + ' <b>#' + blocking.id + '</b>' +
           small('desde ' + age(blocking.since, blocking.age_seconds)) + escapeHtml(blocking.description) +
           '</div></td>';
  }

  function agreementCell(a, conflicts) {
    var cls = a.estado === 'difiere' ? 'fail' : a.estado === 'en acuerdo' ? 'live' : 'none';
    var met = typeof conflicts === 'number' ? small(conflicts + ' conflictos (24 h)') : '';
    return '<td class="' + cls + '">' + escapeHtml(a.texto) + met + '</td>';
  }

  function row(b) {
    // Split so that the script's own text never reads as the start of a row.
    var html = (problem(b) ? '<tr class="problem">' : '<tr>') + '<td><b>' + escapeHtml(b.name) + '</b>' +
               small(escapeHtml(b.rfc) + ' &middot; ubicación ' + b.idubicacion) + '</td>';

    html += b.in_contact ? '<td class="live">' : '<td class="lost">';
    html += '<b>' + escapeHtml(b.contact) + '</b>';
    html += b.last_contact === null ? small('nunca') : small(moment(b.last_contact));
    html += '</td>';

    html += '<td class="events"><b>' + b.events_received + '</b> en total';
    if (b.last_event !== null) {
      html += small('último en la nube #' + b.last_event.id + ' &middot; ' + moment(b.last_event));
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
    html += agreementCell(b.agreement, b.conflicts);
    return html + '</tr>\n';
  }

  // Problem branches first, each group in the document's order.
  function rows(branches) {
    if (branches.length === 0) return '<tr><td colspan="8" class="none">No hay sucursales registradas</td></tr>\n';
    return branches.filter(problem).map(row).join('') +
           branches.filter(function (b) { return !problem(b); }).map(row).join('');
  }

  function summary(branches) {
    var live = 0, nBlocked = 0, lost = 0;
    branches.forEach(function (b) {
      if (b.in_contact) ++live; else ++lost;
      if (blocked(b)) ++nBlocked;
    });
    function count(n, one, many) {
      return (n > 0 ? '<span class="bad">' : '<span>') + '<b>' + n + '</b> ' + (n === 1 ? one : many) + '</span>';
    }
    return '<b>' + live + '</b> en contacto &middot; ' + count(nBlocked, 'bloqueada', 'bloqueadas') + ' &middot; ' +
           count(lost, 'sin contacto', 'sin contacto');
  }

  function meta(overview) {
    return 'Actualizado ' + escapeHtml(overview.generated_at) + ' &middot; cada ' + refreshSeconds +
           ' s &middot; límite de contacto ' + duration(overview.contact_limit_seconds);
  }

  function refresh() {
    fetch('api/branches' + location.search, { cache: 'no-store' })
      .then(function (res) {
        if (!res.ok) throw new Error('HTTP ' + res.status);
        return res.json();
      })
      .then(function (overview) {
        document.getElementById('rows').innerHTML = rows(overview.branches);
        document.getElementById('summary').innerHTML = summary(overview.branches);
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
