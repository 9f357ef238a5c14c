// Our URL parser against GLib's g_uri_parse on the same inputs in the same run, and the whole
// navigation hook step. Prints nanoseconds per URL and the ratio ours / GLib, then the time for
// one URL with a 1 MiB host of ASCII labels and of non-ASCII labels, and their ratio.
//
//   cmake --build build/default --target url_bench && build/default/bench/url_bench
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/navigation.h"
#include "url/url.h"
#include "wpt_data.h"

namespace {

using zelvara::url::Url;

// What the main window sees while someone works in the hosted application.
const std::vector<std::string> kNavigationUrls = {
    "https://app.zelvara.com/",
    "https://app.zelvara.com/dashboard",
    "https://app.zelvara.com/projects/4821/boards/17?view=kanban",
    "https://app.zelvara.com/projects/4821/tasks/99812#comment-55102",
    "https://app.zelvara.com/search?q=quarterly%20report&sort=updated&page=2",
    "https://app.zelvara.com/inbox/threads/7f3c2a90-1b2d-4e5f-8a9b-0c1d2e3f4a5b",
    "https://app.zelvara.com/settings/profile?tab=notifications",
    "https://app.zelvara.com/docs/onboarding/getting-started.html#step-3",
    "https://app.zelvara.com/api/v2/files/download?id=88231&token=eyJhbGciOiJIUzI1NiJ9.abc.def",
    "https://app.zelvara.com/calendar/2024/11/18?range=week&tz=Europe%2FBerlin",
    "https://www.zelvara.com/pricing",
    "https://app.zelvara.com/auth/callback?code=4/0AX4XfWh&state=af0ifjsldkj&scope=email",
    "https://app.zelvara.com/reports/export.csv?from=2024-01-01&to=2024-03-31",
    "https://app.zelvara.com/team/members/../roles/admin",
    "https://app.zelvara.com:443/projects?filter=status%3Aopen+owner%3Ame",
    "https://app.zelvara.com/p/%D0%BE%D1%82%D1%87%D1%91%D1%82",
    "https://app.zelvara.com/share/x9Qz#/board/12",
    "https://github.com/zelvara/desktop/issues/42",
    "https://docs.zelvara.com/guide/keyboard-shortcuts#navigation",
    "mailto:support@zelvara.com?subject=Desktop%20client",
};

// Rows are kept when their base is null, since both parsers are called here without a base.
// Nothing checks whether a row is meant to parse, so the time for this set includes inputs that a
// parser rejects.
std::vector<std::string> wpt_inputs() {
  std::vector<std::string> out;
  const auto table = zelvara::url::testing_data::load_wpt_table(std::string(ZELVARA_WPT_URL_DIR) +
                                                                "/urltestdata.json");
  for (const auto& row : table) {
    // The type test has to come first: the table also holds plain strings between the cases, and
    // at() on one of those would throw.
    if (row.is_object() && row.at("base").is_null())
      out.push_back(row.at("input").get<std::string>());
  }
  return out;
}

// The table is read from disk on the first call, whichever set is asked for, and kept for the rest
// of the run. main calls this before it starts the benchmarks, so the file reading stays out of
// the timed loops.
const std::vector<std::string>& inputs(int set) {
  static const std::vector<std::string> wpt = wpt_inputs();
  return set == 0 ? kNavigationUrls : wpt;
}

// Turns the iteration count into a URL count, from which the library works out the
// items_per_second counter that SummaryReporter reads. With the 20 navigation URLs, 1,000
// iterations count as 20,000 items.
void finish(benchmark::State& state, std::size_t per_iteration) {
  state.SetItemsProcessed(state.iterations() *
                          static_cast<benchmark::IterationCount>(per_iteration));
}

void BM_Ours(benchmark::State& state) {
  const auto& urls = inputs(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& text : urls) {
      // The result is destroyed at the end of each pass, so the time covers building and freeing
      // it, as it does in BM_GUri.
      auto url = Url::parse(text);
      benchmark::DoNotOptimize(url);
    }
  }
  finish(state, urls.size());
}

void BM_GUri(benchmark::State& state) {
  const auto& urls = inputs(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& text : urls) {
      // No GError is asked for, so a rejected input does not pay for an error object.
      GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
      benchmark::DoNotOptimize(uri);
      // A rejected input gives null, which must not be passed to g_uri_unref.
      if (uri != nullptr) g_uri_unref(uri);
    }
  }
  finish(state, urls.size());
}

// Reports success without opening anything, so a URL that is handed to the launcher starts no
// other program during the measurement.
class NullLauncher final : public zelvara::core::Launcher {
 public:
  bool open(std::string_view) override { return true; }
};

void BM_DecideNavigation(benchmark::State& state) {
  const auto& urls = inputs(static_cast<int>(state.range(0)));
  // Parsed once, outside the loop, so that only the work repeated for each navigation is timed.
  const auto target = Url::parse("https://app.zelvara.com/");
  NullLauncher launcher;
  const zelvara::core::LocalOrigin local[] = {zelvara::core::local_scheme_origin()};
  for (auto _ : state) {
    for (const std::string& text : urls) {
      benchmark::DoNotOptimize(zelvara::core::decide_navigation(text, *target, local, launcher));
    }
  }
  finish(state, urls.size());
}

// A hostile link: a URL whose host is 1 MiB of three-byte labels, "ex." (ASCII, lower-cased on
// the parser's own path) or "\u00e9." (each label goes through IDNA and Punycode).
std::string long_host_url(bool international) {
  const std::string_view label = international ? "\xC3\xA9." : "ex.";
  std::string url = "https://";
  while (url.size() < (std::size_t{1} << 20)) url += label;
  return url + "/";
}

void BM_LongHost(benchmark::State& state) {
  // Built before the loop, so the cost of putting the text together is not measured.
  const std::string text = long_host_url(state.range(0) != 0);
  for (auto _ : state) {
    auto url = Url::parse(text);
    if (!url) state.SkipWithError("the long host did not parse");
    benchmark::DoNotOptimize(url);
  }
  finish(state, 1);
}

// range(0): 0 = typical navigation URLs, 1 = the web-platform-tests inputs without a base.
BENCHMARK(BM_Ours)->Arg(0)->Arg(1);
// The argument becomes part of the run's name, as in "BM_GUri/1", and Summarise looks results up
// by exactly these names. A renamed benchmark or a changed argument must be changed there too.
BENCHMARK(BM_GUri)->Arg(0)->Arg(1);
BENCHMARK(BM_DecideNavigation)->Arg(0);
// range(0): 0 = ASCII labels, 1 = non-ASCII labels.
BENCHMARK(BM_LongHost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Collects ns per URL from each run for the summary printed after the usual table.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only when the output is a terminal, which keeps escape codes out of a
  // redirected log.
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      // A run without a positive rate is left out, which also avoids a division by zero below.
      if (items != run.counters.end() && items->second.value > 0) {
        // The counter is URLs per second, so 5,000,000 becomes 1e9 / 5,000,000 = 200 ns. Runs that
        // share a name overwrite each other, and the last one is reported.
        ns_per_url_[run.benchmark_name()] = 1e9 / items->second.value;
      }
    }
  }
  // Needs the results that ReportRuns has collected, so it is called after the benchmarks have
  // run. A benchmark left out by a command-line filter shows as 0.0.
  void Summarise() const {
    std::printf("\nns per URL (lower is better)\n");
    const char* sets[] = {"navigation", "wpt"};
    for (int set = 0; set < 2; ++set) {
      const double ours = at("BM_Ours/" + std::to_string(set));
      const double glib = at("BM_GUri/" + std::to_string(set));
      std::printf("  %-10s  ours %8.1f   g_uri_parse %8.1f   ratio ours/glib %.2f\n", sets[set],
                  ours, glib, glib > 0 ? ours / glib : 0.0);
    }
    std::printf("  navigation  decide_navigation %8.1f\n", at("BM_DecideNavigation/0"));
    // One iteration parses one URL here, so the stored figure is the time for the whole parse:
    // 12,500,000 ns prints as 12.50 ms.
    const double ascii = at("BM_LongHost/0") / 1e6;
    const double international = at("BM_LongHost/1") / 1e6;
    std::printf(
        "\n1 MiB host, ms per URL\n  ASCII labels %8.2f   non-ASCII labels %8.2f   ratio %.2f\n",
        ascii, international, ascii > 0 ? international / ascii : 0.0);
  }

 private:
  // Zero stands for "no result"; the ratios above test for it before they divide.
  double at(const std::string& name) const {
    const auto it = ns_per_url_.find(name);
    return it == ns_per_url_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> ns_per_url_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the flags it knows out of argv, so the check that follows sees only the
  // leftovers.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("%zu navigation URLs, %zu web-platform-tests inputs\n", inputs(0).size(),
              inputs(1).size());
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summarise();
  benchmark::Shutdown();
  return 0;
}
