// A run as one self-contained HTML page for people: what ran where, the verdict with its
// criteria, the steps' counts and reply times, the timeline as a strip chart and the first wrong
// replies aligned against what was expected. No scripts, no external assets: the file can be
// mailed, archived by CI or opened from a share as it is. No widgets.
#pragma once

#include <string>

#include "session/runreport.h"

namespace tolv {

// The page as XHTML-compatible markup (well-formed XML as well as HTML), UTF-8, inline CSS and an
// inline SVG chart. Every text from outside (port, host, reply bytes) goes through xmlEscape,
// control bytes as the log marks them ("<STX>").
std::string runReportHtml(const RunReport& report);

}  // namespace tolv
