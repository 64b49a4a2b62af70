#pragma once
// One figure of a benchmark, as a line scripts/bench gathers into its table:
//   KIVO_FIGURE {"metric":…,"ours":…,"reference":…,"unit":…,"ratio":…,"goal":…,"met":…,
//                "method":…}
// `ratio` is oriented the way its goal reads ("ffmpeg / ours >= 6", "ours / openssl <= 1.5").
// A figure without a goal passes an empty `goal` and is shown as information only.

#include <cmath>
#include <cstdio>
#include <string>

namespace kivo::bench {

inline std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

inline std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

struct Figure {
  std::string metric;
  double ours = NAN;
  double reference = NAN;  // NAN: no reference for this figure
  std::string unit;
  double ratio = NAN;
  std::string goal;  // e.g. ">= 0.9"; empty: information only
  bool met = false;
  std::string method;  // how it was measured: whole process or in process, runs, median
};

inline void printFigure(const Figure& f) {
  std::string line = "KIVO_FIGURE {\"metric\":" + jsonText(f.metric) +
                     ",\"ours\":" + jsonNumber(f.ours) +
                     ",\"reference\":" + jsonNumber(f.reference) + ",\"unit\":" + jsonText(f.unit) +
                     ",\"ratio\":" + jsonNumber(f.ratio) + ",\"goal\":" + jsonText(f.goal) +
                     ",\"met\":" + (f.goal.empty() ? "null" : (f.met ? "true" : "false")) +
                     ",\"method\":" + jsonText(f.method) + "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace kivo::bench
