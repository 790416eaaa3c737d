// What a host update costs the expanded island as its content grows. A host that streams its
// answer resends the whole text with every chunk, so an update must cost in proportion to what
// the island shows, not to the whole text; and no HTML, however deep or long, may keep the
// island from its next message.
//
// Each benchmark reports, besides its own time, `x_ref`: its time as a multiple of a reference
// measured in the same run (this machine's absolute times swing several-fold):
// - text updates: cleaning the same text (the part of an update that must read it all);
// - HTML: loading and measuring a page of one screen; copying all of a long page: cleaning
//   the same text;
// - a frame of the expanded island while only its indicator moves: the same frame of the
//   compact island.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "island/ContentCleaner.h"
#include "island/IslandView.h"
#include "island/MarkdownWebView.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"

namespace {

namespace ak = platform::appkit;
using Clock = std::chrono::steady_clock;

// Nothing scheduled ever runs: the benchmark never lets time pass.
class IdleScheduler final : public island::Scheduler {
 public:
  WorkId after(double, std::function<void()>) override { return ++next_; }
  WorkId every(double, std::function<void()>) override { return ++next_; }
  void cancel(WorkId) override {}

 private:
  WorkId next_ = 0;
};

// Fires the repeating work by hand: the frame timer and the indicator's steps.
class ManualScheduler final : public island::Scheduler {
 public:
  WorkId after(double, std::function<void()>) override { return ++next_; }
  WorkId every(double, std::function<void()> fire) override {
    repeating_[++next_] = std::move(fire);
    return next_;
  }
  void cancel(WorkId id) override { repeating_.erase(id); }
  void fireAll() {
    const auto copy = repeating_;
    for (const auto& [id, fire] : copy) fire();
  }

 private:
  WorkId next_ = 0;
  std::map<WorkId, std::function<void()>> repeating_;
};

struct Island {
  // With `scheduler`, the island's frames run when it fires them; without, nothing scheduled
  // ever runs.
  explicit Island(ManualScheduler* frames = nullptr)
      : scheduler(frames ? static_cast<island::Scheduler&>(*frames) : idle) {
    platform::sim::WorldState s;
    s.addScreen({0, 0, 1512, 982}, 2);
    desktop = std::make_unique<platform::ScopedDesktop>(platform::sim::World::inMemory(s));
    window = ak::Window::make({366, 530, 780, 452}, ak::style_mask::kBorderless);
    window->setOpaque(false);
    window->setBackgroundColor(ak::Color::clear());
    view = std::make_shared<island::IslandView>(state, scheduler, island::IslandViewConfig{});
    view->setFrame({0, 0, 780, 452});
    window->setContentView(view);
    window->orderFront();
    state.setObserver([this](island::Field f, const std::optional<island::Spring>& s) {
      view->stateChanged(f, s);
    });
    view->stateChanged(island::Field::islandFrame);
  }
  ~Island() {
    state.setObserver(nullptr);
    window->close();
  }
  // One host update, handled and drawn.
  void update(const std::string& content, const std::string& html = {}) {
    island::StateUpdate u;
    u.state = "responding";
    u.content = content;
    if (!html.empty()) u.contentHtml = html;
    view->performChanges([&] {
      state.updateFromJSON(u);
      if (state.mode() != island::IslandMode::expanded) state.toggleExpand();
    });
    window->display();
  }

  // Waits on the real clock the springs run on until the island stands still but for its
  // indicator, and draws it so: a streamed answer arrives at an island opened long before.
  void settle() {
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!view->onlyIndicatorMoves() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    view->setNeedsDisplay();
    window->display();
  }

  std::unique_ptr<platform::ScopedDesktop> desktop;
  IdleScheduler idle;
  island::Scheduler& scheduler;
  island::IslandState state{island::IslandState::Services{&scheduler, {}, {}}};
  std::shared_ptr<ak::Window> window;
  std::shared_ptr<island::IslandView> view;
};

template <typename F>
double secondsOf(F&& f, int times = 3) {
  double best = 1e9;
  for (int i = 0; i < times; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

std::string prose(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "Line " + std::to_string(i) + " of the answer, with a few words more to wrap.\n";
  return text;
}

// Each iteration sends `text` with one more chunk as the whole content, as a streaming host
// does, and times that update alone; `between` runs untimed after each. Reports x_ref against
// `reference`.
template <typename F>
void streamChunks(benchmark::State& bench, Island& island, const std::string& text,
                  double reference, F&& between) {
  int chunk = 0;
  double total = 0;
  for (auto _ : bench) {
    const std::string next = text + "chunk " + std::to_string(++chunk);
    const auto start = Clock::now();
    island.update(next);
    total += std::chrono::duration<double>(Clock::now() - start).count();
    bench.PauseTiming();
    between();
    bench.ResumeTiming();
  }
  bench.counters["x_ref"] = total / static_cast<double>(bench.iterations()) / reference;
}

// A streamed answer: every update brings the whole text with a few more words at its end.
void BM_StreamedTextUpdate(benchmark::State& bench) {
  const std::string text = prose(static_cast<std::size_t>(bench.range(0)));
  const double reference = secondsOf([&] { benchmark::DoNotOptimize(island::cleanContent(text)); });
  Island island;
  island.update(text);
  island.settle();
  streamChunks(bench, island, text, reference, [] {});
}
BENCHMARK(BM_StreamedTextUpdate)
    ->Arg(2 << 10)
    ->Arg(16 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// The same answer read at its end, as it streams: every update changes what shows, and the
// text then eases to its new end (the frames of that scroll are not counted).
void BM_StreamedTextUpdateAtEnd(benchmark::State& bench) {
  const std::string text = prose(static_cast<std::size_t>(bench.range(0)));
  const double reference = secondsOf([&] { benchmark::DoNotOptimize(island::cleanContent(text)); });
  ManualScheduler frames;
  Island island(&frames);
  island.update(text);
  island.update(text + "chunk 0");
  island.settle();
  auto followToEnd = [&] {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    const platform::appkit::ScrollView* scroll = island.view->textScrollView();
    while (Clock::now() < deadline && (!island.view->onlyIndicatorMoves() ||
                                       scroll->contentOffset().y < scroll->maxContentOffset().y)) {
      frames.fireAll();
      island.window->display();
      platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
    }
  };
  followToEnd();
  streamChunks(bench, island, text, reference, followToEnd);
}
BENCHMARK(BM_StreamedTextUpdateAtEnd)
    ->Arg(16 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// `text` shown at once when the island opens, as a multiple of cleaning it.
void shownAtOnce(benchmark::State& bench, const std::string& text) {
  const double reference = secondsOf([&] { benchmark::DoNotOptimize(island::cleanContent(text)); });
  double total = 0;
  for (auto _ : bench) {
    Island island;
    const auto start = Clock::now();
    island.update(text);
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  bench.counters["x_ref"] = total / static_cast<double>(bench.iterations()) / reference;
}

// One word of 100,000 characters.
void BM_LongWordShown(benchmark::State& bench) {
  shownAtOnce(bench, std::string(100000, 'w'));
}
BENCHMARK(BM_LongWordShown)->Unit(benchmark::kMillisecond)->Iterations(2);

// A long answer.
void BM_LongAnswerShown(benchmark::State& bench) {
  shownAtOnce(bench, prose(static_cast<std::size_t>(bench.range(0))));
}
BENCHMARK(BM_LongAnswerShown)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(2);

// The island's HTML view loads a page and measures it, as the island frames it.
double showHtml(const std::string& html) {
  IdleScheduler scheduler;
  island::MarkdownWebView view(
      scheduler, [](double) {}, 360);
  view.setFrameSize({700, 360});
  const auto start = Clock::now();
  view.update(html);
  benchmark::DoNotOptimize(view.evaluateJavaScript(island::MarkdownWebView::kRemeasureScript));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string screenOfHtml() {
  std::string html = "<h2>An answer</h2>";
  for (int i = 0; i < 20; ++i) html += "<p>A paragraph of the answer, <b>a few</b> words.</p>";
  return html;
}

template <std::string (*Make)()>
void BM_HtmlShown(benchmark::State& bench) {
  const std::string html = Make();
  const double reference = secondsOf([] { showHtml(screenOfHtml()); });
  double total = 0;
  for (auto _ : bench) total += showHtml(html);
  bench.counters["x_ref"] = total / static_cast<double>(bench.iterations()) / reference;
  bench.counters["bytes"] = static_cast<double>(html.size());
}

std::string nestedDivs() {
  std::string html;
  for (int i = 0; i < 300000; ++i) html += "<div>";
  html += "deep";
  for (int i = 0; i < 300000; ++i) html += "</div>";
  return html;
}
std::string nestedLists() {
  std::string html;
  for (int i = 0; i < 3000; ++i) html += "<ul><li>";
  return html + "deep";
}
std::string manyParagraphs() {
  std::string html;
  for (int i = 0; i < 15000; ++i) html += "<p>Paragraph " + std::to_string(i) + " text.</p>";
  return html;
}
BENCHMARK_TEMPLATE(BM_HtmlShown, nestedDivs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_TEMPLATE(BM_HtmlShown, nestedLists)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_TEMPLATE(BM_HtmlShown, manyParagraphs)->Unit(benchmark::kMillisecond)->Iterations(2);

// All of a long page selected and copied: the part past the view is read at copy time, and
// the island's next message waits for it.
std::string longAnswerHtml(std::size_t bytes) {
  std::string html;
  for (int i = 0; html.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    html += "<h3>Section " + n + "</h3>\n<p>Paragraph " + n +
            " of the answer, with <b>bold</b>, <em>emphasis</em> and <code>code()</code> in "
            "it &amp; an entity.</p>\n<ul>\n<li>first point</li>\n<li>second point</li>\n"
            "</ul>\n<pre><code>int value = " +
            n +
            ";\n  return value;\n</code></pre>\n<table>\n<tr><th>key</th><th>value</th></tr>\n"
            "<tr><td>a</td><td>" +
            n + "</td></tr>\n</table>\n";
  }
  return html;
}

long maxResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_HtmlCopyAll(benchmark::State& bench) {
  const std::string html = longAnswerHtml(static_cast<std::size_t>(bench.range(0)));
  const double reference = secondsOf([&] { benchmark::DoNotOptimize(island::cleanContent(html)); });
  IdleScheduler scheduler;
  double total = 0;
  long peakGrowthKb = 0;
  for (auto _ : bench) {
    island::MarkdownWebView view(
        scheduler, [](double) {}, 360);
    view.setFrameSize({700, 360});
    view.update(html);
    view.selectAll();
    const long before = maxResidentKb();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(view.selectedText());
    total += std::chrono::duration<double>(Clock::now() - start).count();
    peakGrowthKb = std::max(peakGrowthKb, maxResidentKb() - before);
  }
  bench.counters["x_ref"] = total / static_cast<double>(bench.iterations()) / reference;
  // How far the copy raised the process's peak memory, as a multiple of the page's size (a
  // lower bound when an earlier case peaked higher).
  bench.counters["peak_x_page"] =
      static_cast<double>(peakGrowthKb) * 1024 / static_cast<double>(html.size());
  bench.counters["bytes"] = static_cast<double>(html.size());
}
BENCHMARK(BM_HtmlCopyAll)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

// One frame of an island in an active phase once everything but its indicator has settled:
// expanded with text, and compact (the reference: the same indicator on the smallest island).
double indicatorFrameSeconds(bool expanded, int frames) {
  platform::sim::WorldState s;
  s.addScreen({0, 0, 1512, 982}, 2);
  platform::ScopedDesktop desktop(platform::sim::World::inMemory(s));
  ManualScheduler scheduler;
  island::IslandState state{island::IslandState::Services{&scheduler, {}, {}}};
  auto window = ak::Window::make({366, 530, 780, 452}, ak::style_mask::kBorderless);
  window->setOpaque(false);
  window->setBackgroundColor(ak::Color::clear());
  auto view = std::make_shared<island::IslandView>(state, scheduler, island::IslandViewConfig{});
  view->setFrame({0, 0, 780, 452});
  window->setContentView(view);
  window->orderFront();
  state.setObserver(
      [&](island::Field f, const std::optional<island::Spring>& sp) { view->stateChanged(f, sp); });
  island::StateUpdate u;
  u.state = "executing";
  u.content = prose(4096);
  view->performChanges([&] {
    state.updateFromJSON(u);
    if (expanded) state.toggleExpand();
  });
  // Springs settle on the real clock: wait them out.
  const auto settleUntil = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < settleUntil) {
    scheduler.fireAll();
    window->display();
  }
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    scheduler.fireAll();
    window->display();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / frames;
  state.setObserver(nullptr);
  window->close();
  return seconds;
}

void BM_ActiveIndicatorFrame(benchmark::State& bench) {
  const bool expanded = bench.range(0) != 0;
  double total = 0;
  double reference = 0;
  for (auto _ : bench) {
    reference = indicatorFrameSeconds(false, 120);
    total += expanded ? indicatorFrameSeconds(true, 120) : reference;
  }
  bench.counters["frame_ms"] = total / static_cast<double>(bench.iterations()) * 1e3;
  bench.counters["x_ref"] = total / static_cast<double>(bench.iterations()) / reference;
}
BENCHMARK(BM_ActiveIndicatorFrame)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
