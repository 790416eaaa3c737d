// The keys of a world besides its applications, one row each: how a document gives the key,
// how the state is written back under it, and how a journal record carries its change.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <type_traits>

#include "platform/sim/SceneFormat.h"

namespace platform::sim::scene {
namespace {

// "YYYY-MM-DD", optionally "THH:MM:SS" and a "Z": UTC seconds since 1970.
std::optional<double> isoDate(const std::string& text) {
  // The time parts start at zero, so a bare date means midnight at its start.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  // The %n conversion stores how many characters were consumed but is not counted in the result,
  // so 3 means that year, month and day were all read. The match need not reach the end of the
  // text; what follows is judged below from that position.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return std::nullopt;
  std::size_t pos = static_cast<std::size_t>(used);
  if (pos < text.size()) {
    int more = 0;
    // Once anything follows the date it must be a full time starting with "T". "2000-03-01Z" or
    // "2000-03-01T10:30" therefore gives nullopt.
    if (std::sscanf(text.c_str() + pos, "T%2d:%2d:%2d%n", &h, &mi, &sec, &more) != 3)
      return std::nullopt;
    pos += static_cast<std::size_t>(more);
    // After the seconds only the end of the text or a single "Z" is accepted, so fractions and
    // offsets such as "+02:00" are refused instead of being silently dropped.
    if (pos < text.size() && text.substr(pos) != "Z") return std::nullopt;
  }
  // A second of 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // Days from civil (proleptic Gregorian).
  int yy = y - (mo <= 2);
  // Years are counted here from March, so January and February belong to the year before and a
  // leap day falls at a year's end. Integer division truncates toward zero, so 399 is subtracted
  // first for negative years to round down: yy = -1 gives era -1, not 0, which keeps yoe within 0
  // to 399.
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  int yoe = yy - era * 400;
  // Day of the March-based year, from 0. March 1 gives (153 * 0 + 2) / 5 + 0 = 0, April 1 gives
  // 155 / 5 = 31 and January 1 gives 1532 / 5 = 306.
  int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and the last constant moves day zero to 1970-01-01. For
  // that date yy = 1969, era = 4, yoe = 369, doy = 306 and doe = 135080, so 584388 + 135080 -
  // 719468 = 0.
  double days = static_cast<double>(era) * 146097 + doe - 719468;
  // The sum is done in double because days is one; in 32-bit int the product would overflow for
  // dates after January 2038.
  return days * 86400 + h * 3600 + mi * 60 + sec;
}

// --- screens ---
void readScreens(WorldState& s, const Json& value, const std::string&, Parser&) {
  // The value replaces the whole list. Without the clear, reading a journal record over a stored
  // state would append its screens to the old ones.
  s.screens.clear();
  std::size_t i = 0;
  for (const auto& j : arrayOf(value, "screens")) {
    std::string where = indexed("screens", i++);
    objectOf(j, where);
    // The screen is created in the state first and then adjusted through the reference, so a key
    // the document leaves out keeps what addScreen set. A missing frame is handed to rectOf as a
    // null value, under the same path a present one would have.
    screens::Screen& sc =
        s.addScreen(rectOf(j.contains("frame") ? j["frame"] : Json(), where + ".frame"), 2);
    if (j.contains("visibleFrame"))
      sc.visibleFrame = rectOf(j["visibleFrame"], where + ".visibleFrame");
    if (j.contains("backingScale"))
      sc.backingScaleFactor = num(j["backingScale"], where + ".backingScale");
    if (j.contains("safeAreaTop"))
      sc.safeAreaTopInset = num(j["safeAreaTop"], where + ".safeAreaTop");
    if (j.contains("auxiliaryTopLeft"))
      sc.auxiliaryTopLeftArea = rectOf(j["auxiliaryTopLeft"], where + ".auxiliaryTopLeft");
    if (j.contains("auxiliaryTopRight"))
      sc.auxiliaryTopRightArea = rectOf(j["auxiliaryTopRight"], where + ".auxiliaryTopRight");
    if (j.contains("number"))
      sc.screenNumber = intOf<std::uint32_t>(j["number"], where + ".number");
  }
}
Json writeScreens(const WorldState& s) {
  Json out = Json::array();
  for (const auto& sc : s.screens) {
    // These five members are written whatever their value, so reading them back does not depend on
    // the defaults of addScreen.
    Json j = {{"frame", rectJson(sc.frame)},
              {"visibleFrame", rectJson(sc.visibleFrame)},
              {"backingScale", sc.backingScaleFactor},
              {"safeAreaTop", sc.safeAreaTopInset},
              {"number", sc.screenNumber}};
    // The two auxiliary areas are optional: an unset one gets no key, and the reader assigns them
    // only when the key is there.
    if (sc.auxiliaryTopLeftArea) j["auxiliaryTopLeft"] = rectJson(*sc.auxiliaryTopLeftArea);
    if (sc.auxiliaryTopRightArea) j["auxiliaryTopRight"] = rectJson(*sc.auxiliaryTopRightArea);
    out.push_back(std::move(j));
  }
  return out;
}

// --- mouse, cursor, trust, trustPrompts, frontmost ---
void readMouse(WorldState& s, const Json& value, const std::string&, Parser&) {
  s.mouse = pointOf(value, "mouse");
}
Json writeMouse(const WorldState& s) {
  return pointJson(s.mouse);
}
void readCursor(WorldState& s, const Json& c, const std::string&, Parser&) {
  // Starting from a fresh cursor drops a custom image or an unavailable flag left from the state
  // being read over; the string form below sets the name and nothing else.
  s.cursor = CursorState();
  if (c.is_string()) {
    s.cursor.standard = c.get<std::string>();
  } else if (c.is_object()) {
    // An object without "standard" keeps the name a new CursorState has.
    if (c.contains("standard")) s.cursor.standard = str(c["standard"], "cursor.standard");
    if (c.contains("tiffBase64")) s.cursor.customTIFF = str(c["tiffBase64"], "cursor.tiffBase64");
    s.cursor.unavailable = boolAt(c, "unavailable", false, "cursor");
  } else {
    fail("cursor", "expected a name or an object");
  }
}
Json writeCursor(const WorldState& s) {
  // The object form is written even when a plain name would do. The image and the flag are added
  // only when set, because the reader takes their absence as no image and as available.
  Json cursor = {{"standard", s.cursor.standard}};
  if (s.cursor.customTIFF) cursor["tiffBase64"] = *s.cursor.customTIFF;
  if (s.cursor.unavailable) cursor["unavailable"] = true;
  return cursor;
}
void readTrust(WorldState& s, const Json& value, const std::string&, Parser&) {
  const Json& trust = objectOf(value, "trust");
  // A permission that is not mentioned counts as granted, so an empty object grants both, and a
  // scene has to write false to withhold one.
  s.trust.accessibility = boolAt(trust, "accessibility", true, "trust");
  s.trust.screenRecording = boolAt(trust, "screenRecording", true, "trust");
}
Json writeTrust(const WorldState& s) {
  return Json{{"accessibility", s.trust.accessibility},
              {"screenRecording", s.trust.screenRecording}};
}

// A number kept by the world under its own key (counters, the frontmost pid).
template <auto Member>
void readNumber(WorldState& s, const Json& value, const std::string& key, Parser&) {
  using T = std::remove_reference_t<decltype(s.*Member)>;
  // The expression s.*Member is an lvalue, so its decltype is a reference; removing that yields
  // the member's own integer type, whose range intOf enforces. The key is passed in because one
  // template serves several rows and the error has to name the right one, as in
  // "scene.trustPrompts".
  s.*Member = intOf<T>(value, "scene." + key);
}
template <auto Member>
Json writeNumber(const WorldState& s) {
  return Json(s.*Member);
}

// --- windows ---
void readWindows(WorldState& s, const Json& value, const std::string&, Parser& parser) {
  s.windows.clear();
  std::size_t i = 0;
  for (const auto& j : arrayOf(value, "windows")) {
    std::string where = indexed("windows", i++);
    // The number is the one member a window must have; the others fall back to a default.
    if (!j.is_object() || !j.contains("number")) fail(where, "expected a window with a number");
    Window w;
    w.number = intOf<WindowNumber>(j["number"], where + ".number");
    w.ownerPid = intAt<Pid>(j, "pid", 0, where);
    // The owner is looked up in the state, so the applications must already be there when this
    // runs, which the row's kAfterApps ensures. The pointer may be null: a window may belong to a
    // pid that no application has.
    const Application* owner = s.app(w.ownerPid);
    // An explicit "owner" wins, then the application's name, then an empty string. The writer
    // always puts the resulting name out, so after one round trip it no longer follows the
    // application's name.
    w.ownerName = j.contains("owner") ? str(j["owner"], where + ".owner")
                                      : (owner && owner->name ? *owner->name : "");
    if (j.contains("name")) w.name = str(j["name"], where + ".name");
    w.layer = intAt<std::int64_t>(j, "layer", 0, where);
    if (j.contains("bounds")) w.bounds = rectOf(j["bounds"], where + ".bounds");
    w.alpha = numAt(j, "alpha", 1.0, where);
    w.onScreen = boolAt(j, "onScreen", true, where);
    w.desktopElement = boolAt(j, "desktop", false, where);
    if (j.contains("axWindow")) {
      // An element belongs to an application, so both forms of "axWindow", number and name, are
      // refused when the owner is unknown.
      if (!owner) fail(where + ".axWindow", "the owner is no application of the scene");
      // An integer is taken as the element's number as it stands, the form writeWindows produces.
      // Anything else must be a string and is resolved by the parser among the owner's elements.
      w.axWindow = j["axWindow"].is_number_integer()
                       ? intOf<NodeId>(j["axWindow"], where + ".axWindow")
                       : elementRef(parser, *owner, str(j["axWindow"], where + ".axWindow"),
                                    where + ".axWindow");
    }
    w.surface = strAt(j, "surface", std::string(), where);
    w.ignoresMouseEvents = boolAt(j, "ignoresMouseEvents", false, where);
    if (j.contains("entry")) {
      // The values are kept apart from the window's own members and written back under "entry", so
      // they survive a round trip without changing bounds, layer and the like.
      for (const auto& [k, v] : objectOf(j["entry"], where + ".entry").items())
        w.entryOverrides[k] = cfOf(v, where + ".entry." + k);
    }
    s.windows.push_back(std::move(w));
  }
}
Json writeWindows(const WorldState& s) {
  Json windows = Json::array();
  for (const auto& w : s.windows) {
    Json j = {{"number", w.number},           {"pid", w.ownerPid},
              {"owner", w.ownerName},         {"layer", w.layer},
              {"bounds", rectJson(w.bounds)}, {"alpha", w.alpha},
              {"onScreen", w.onScreen}};
    // From here on a member is written only when it differs from what the reader assumes for a
    // missing key. Changing a fallback in readWindows therefore needs the matching condition here
    // changed too.
    if (w.name) j["name"] = *w.name;
    if (w.desktopElement) j["desktop"] = true;
    // Zero stands for no element and must stay out: the reader refuses any "axWindow", even 0, on
    // a window whose owner is no application, so writing it would make such a window unreadable.
    if (w.axWindow) j["axWindow"] = w.axWindow;
    if (!w.surface.empty()) j["surface"] = w.surface;
    if (w.ignoresMouseEvents) j["ignoresMouseEvents"] = true;
    if (!w.entryOverrides.empty()) {
      Json e = Json::object();
      for (const auto& [k, v] : w.entryOverrides) e[k] = cfJson(v);
      j["entry"] = std::move(e);
    }
    windows.push_back(std::move(j));
  }
  return windows;
}

// --- hotKeys ---
void readHotKeys(WorldState& s, const Json& value, const std::string&, Parser&) {
  // This is checked before the clear, so a value that is no array throws with the state's hot keys
  // still in place.
  if (!value.is_array()) fail("hotKeys", "expected an array");
  s.hotKeys.clear();
  for (const auto& j : value) {
    if (!j.is_object()) fail("hotKeys", "expected objects");
    HotKey k;
    k.pid = j.value("pid", Pid{0});
    k.keyCode = j.value("keyCode", std::uint32_t{0});
    k.modifiers = j.value("modifiers", std::uint32_t{0});
    k.signature = j.value("signature", std::uint32_t{0});
    k.id = j.value("id", std::uint32_t{0});
    k.ref = j.value("ref", std::uint64_t{0});
    s.hotKeys.push_back(k);
  }
}
Json writeHotKeys(const WorldState& s) {
  Json keys = Json::array();
  for (const auto& k : s.hotKeys)
    keys.push_back({{"pid", k.pid},
                    {"keyCode", k.keyCode},
                    {"modifiers", k.modifiers},
                    {"signature", k.signature},
                    {"id", k.id},
                    {"ref", k.ref}});
  return keys;
}

// --- spotlight ---
void readSpotlight(WorldState& s, const Json& value, const std::string&, Parser&) {
  s.spotlight.clear();
  std::size_t i = 0;
  for (const auto& j : arrayOf(value, "spotlight")) {
    const std::string where = indexed("spotlight", i++);
    objectOf(j, where);
    SpotlightRecord r;
    // A record comes in one of two forms. With "attributes" the map is taken as given and the
    // short keys beside it are ignored; without it the short keys are translated into attributes
    // one by one, and each absent one leaves its attribute unset.
    if (j.contains("attributes")) {
      for (const auto& [k, v] : objectOf(j["attributes"], where + ".attributes").items())
        r.attributes[k] = cfOf(v, where + ".attributes." + k);
    } else {
      if (j.contains("bundleId"))
        r.attributes["kMDItemCFBundleIdentifier"] =
            cf::Value::string(str(j["bundleId"], where + ".bundleId"));
      if (j.contains("name"))
        r.attributes["kMDItemDisplayName"] = cf::Value::string(str(j["name"], where + ".name"));
      if (j.contains("path"))
        r.attributes["kMDItemPath"] = cf::Value::string(str(j["path"], where + ".path"));
      if (j.contains("uses"))
        r.attributes["kMDItemUseCount"] =
            cf::Value::integer(intOf<std::int64_t>(j["uses"], where + ".uses"));
      if (j.contains("lastUsed")) {
        // A number is taken as seconds since 1970 directly, while a string goes through isoDate,
        // which yields the same unit. Other types and text that isoDate cannot read end in the
        // same refusal.
        const Json& d = j["lastUsed"];
        if (d.is_number())
          r.attributes["kMDItemLastUsedDate"] = cf::Value::date(d.get<double>());
        else if (auto t = d.is_string() ? isoDate(d.get<std::string>()) : std::nullopt)
          r.attributes["kMDItemLastUsedDate"] = cf::Value::date(*t);
        else
          fail(where + ".lastUsed", "expected seconds since 1970 or \"YYYY-MM-DD[THH:MM:SS[Z]]\"");
      }
      // Only the short form gets a content type by itself; a record given through "attributes"
      // must bring its own.
      r.attributes["kMDItemContentType"] = cf::Value::string("com.apple.application-bundle");
    }
    s.spotlight.push_back(std::move(r));
  }
}
Json writeSpotlight(const WorldState& s) {
  Json spot = Json::array();
  for (const auto& r : s.spotlight) {
    // The full form is always written, since the short keys cover only a few attributes. Read
    // back, it also gains nothing extra, as the content type is added only to the short form.
    Json attrs = Json::object();
    for (const auto& [k, v] : r.attributes) attrs[k] = cfJson(v);
    spot.push_back({{"attributes", std::move(attrs)}});
  }
  return spot;
}

// --- symbols, failures ---
void readSymbols(WorldState& s, const Json& value, const std::string&, Parser&) {
  const Json& symbols = objectOf(value, "symbols");
  // The table is rebuilt from scratch, so a value without "missing" empties the set of missing
  // symbols instead of keeping the old one.
  s.symbols = SymbolTable();
  s.symbols.skyLight = boolAt(symbols, "skyLight", true, "symbols");
  if (symbols.contains("missing")) {
    std::size_t i = 0;
    for (const auto& x : arrayOf(symbols["missing"], "symbols.missing"))
      s.symbols.missing.insert(str(x, indexed("symbols.missing", i++)));
  }
}
Json writeSymbols(const WorldState& s) {
  return Json{
      {"skyLight", s.symbols.skyLight},
      {"missing", std::vector<std::string>(s.symbols.missing.begin(), s.symbols.missing.end())}};
}
void readFailures(WorldState& s, const Json& value, const std::string&, Parser&) {
  const Json& f = objectOf(value, "failures");
  // Every failure not named in the value is switched off, because the whole set is replaced and
  // the flags fall back to false. A record that turns one failure on must therefore also repeat
  // those that stay on.
  s.failures = Failures();
  s.failures.eventSourceCreation = boolAt(f, "eventSourceCreation", false, "failures");
  s.failures.eventCreation = boolAt(f, "eventCreation", false, "failures");
  s.failures.eventRecordMissing = boolAt(f, "eventRecordMissing", false, "failures");
  s.failures.windowListUnavailable = boolAt(f, "windowListUnavailable", false, "failures");
  s.failures.spotlightUnavailable = boolAt(f, "spotlightUnavailable", false, "failures");
  s.failures.scriptCreation = boolAt(f, "scriptCreation", false, "failures");
  if (f.contains("observerCreateError") && f["observerCreateError"].is_number_integer())
    s.failures.observerCreateError = f["observerCreateError"].get<ax::AXError>();
  if (f.contains("eventHandlerInstallError"))
    s.failures.eventHandlerInstallError =
        intOf<std::int32_t>(f["eventHandlerInstallError"], "failures.eventHandlerInstallError");
  if (f.contains("windowMoves")) {
    std::size_t i = 0;
    for (const auto& m : arrayOf(f["windowMoves"], "failures.windowMoves")) {
      const std::string where = indexed("failures.windowMoves", i++);
      objectOf(m, where);
      // The initializers follow the member order of the struct: window, read count, target frame.
      // Without "afterReads" the count is 1. The target is the member called "to" and has the key
      // "frame" in documents.
      s.failures.windowMoves.push_back(
          {intAt<WindowNumber>(m, "window", 0, where), intAt<int>(m, "afterReads", 1, where),
           rectOf(m.contains("frame") ? m["frame"] : Json(), where + ".frame")});
    }
  }
}
Json writeFailures(const WorldState& s) {
  Json f = {{"eventSourceCreation", s.failures.eventSourceCreation},
            {"eventCreation", s.failures.eventCreation},
            {"eventRecordMissing", s.failures.eventRecordMissing},
            {"windowListUnavailable", s.failures.windowListUnavailable},
            {"spotlightUnavailable", s.failures.spotlightUnavailable},
            {"scriptCreation", s.failures.scriptCreation}};
  // The two error codes are optional values, and a missing key means that none is set; writing a
  // zero instead would read back as a set code of 0.
  if (s.failures.observerCreateError) f["observerCreateError"] = *s.failures.observerCreateError;
  if (s.failures.eventHandlerInstallError)
    f["eventHandlerInstallError"] = *s.failures.eventHandlerInstallError;
  Json moves = Json::array();
  for (const auto& m : s.failures.windowMoves)
    moves.push_back(
        {{"window", m.window}, {"afterReads", m.afterReads}, {"frame", rectJson(m.to)}});
  f["windowMoves"] = std::move(moves);
  return f;
}

// --- The bounded logs: notices, activations, scripts received ---

Notice readNotice(const Json& n, const std::string& where) {
  // This check must come first, since intAt and strAt expect an object and look their keys up in
  // it.
  objectOf(n, where);
  return Notice{intAt<std::uint64_t>(n, "seq", 0, where), intAt<Pid>(n, "pid", 0, where),
                intAt<NodeId>(n, "node", 0, where), strAt(n, "name", std::string(), where)};
}
Json noticeJson(const Notice& n) {
  return {{"seq", n.seq}, {"pid", n.pid}, {"node", n.node}, {"name", n.name}};
}
Activation readActivation(const Json& n, const std::string& where) {
  objectOf(n, where);
  return Activation{intAt<std::uint64_t>(n, "seq", 0, where), intAt<Pid>(n, "pid", 0, where)};
}
Json activationJson(const Activation& a) {
  return {{"seq", a.seq}, {"pid", a.pid}};
}
// A script is plain text, but readLog calls its item reader with a value and a path, so str is
// wrapped in that shape; scriptJson does the same for writeLog.
std::string readScript(const Json& x, const std::string& where) {
  return str(x, where);
}
Json scriptJson(const std::string& text) {
  return text;
}

// A log's items in a document: the whole log (an array), or how many of the oldest to drop
// and the ones to append ({"drop": n, "add": [...]}), as a journal record gives them.
template <auto Member, auto ReadItem>
void readLog(WorldState& s, const Json& j, const std::string& where, Parser&) {
  auto& log = s.*Member;
  const Json* items = &j;
  if (j.is_object()) {
    // A missing "drop" counts as 0, so an object with just "add" is a pure append.
    const auto drop = intAt<std::size_t>(j, "drop", 0, where);
    // The count is limited to the log's length, as erasing past the end would be undefined. With a
    // log of a, b, c, the value {"drop": 1, "add": [d]} leaves b, c, d.
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(std::min(drop, log.size())));
    // An object without "add" only drops items, and the function then returns below.
    items = j.contains("add") ? &j["add"] : nullptr;
  } else {
    log.clear();
  }
  if (!items) return;
  std::size_t i = 0;
  // Positions in errors count from the start of the given items, not from the start of the log
  // they are appended to.
  for (const auto& x : arrayOf(*items, where)) log.push_back(ReadItem(x, indexed(where, i++)));
}
template <auto Member, auto ItemJson>
Json writeLog(const WorldState& s) {
  Json out = Json::array();
  for (const auto& x : s.*Member) out.push_back(ItemJson(x));
  return out;
}
// A log in a record: only what was appended (and how many old items fell off) when the stored
// log is the start of the new one less some oldest items; else the whole log.
template <auto Member, auto ItemJson>
void logChange(Json& record, const char* key, WorldState& storedState, const WorldState& nowState) {
  // Both the record and the stored state are changed here: the key is added to the record, and the
  // stored log is brought up to the new one.
  auto& stored = storedState.*Member;
  const auto& now = nowState.*Member;
  // An unchanged log leaves no key in the record, which readers take as "keep what is stored".
  if (stored == now) return;
  // The smallest drop is tried first, so as many stored items as possible are reused. From 1, 2, 3
  // to 2, 3, 4 a drop of 0 fails on the first item; a drop of 1 keeps 2, 3 and adds 4. At a drop
  // of the full size nothing is kept and the empty range matches, so logs with nothing in common
  // become "drop all, add all".
  for (std::size_t drop = 0; drop <= stored.size(); ++drop) {
    const std::size_t kept = stored.size() - drop;
    // The length test has to stand before std::equal, which is given no end for the second range
    // and would read past a shorter new log.
    if (kept > now.size() ||
        !std::equal(stored.begin() + static_cast<std::ptrdiff_t>(drop), stored.end(), now.begin()))
      continue;
    Json add = Json::array();
    // The first kept items of the new log are already stored, so the additions start right after
    // them.
    for (std::size_t i = kept; i < now.size(); ++i) add.push_back(ItemJson(now[i]));
    record[key] = {{"drop", drop}, {"add", std::move(add)}};
    // The next record is compared with this log, so without the copy the same items would be added
    // again on replay.
    stored = now;
    return;
  }
  record[key] = writeLog<Member, ItemJson>(nowState);
  stored = now;
}

// --- scheduled changes ---
void readScheduled(WorldState& s, const Json& value, const std::string&, Parser& parser) {
  s.scheduled.clear();
  std::size_t i = 0;
  for (const auto& x : arrayOf(value, "scheduled")) {
    const std::string where = indexed("scheduled", i++);
    objectOf(x, where);
    ScheduledEffect se;
    se.dueNs = intAt<std::int64_t>(x, "dueNs", 0, where);
    se.pid = intAt<Pid>(x, "pid", 0, where);
    se.origin = intAt<NodeId>(x, "origin", 0, where);
    // An effect is read in the context of its application, whose elements it may refer to, so this
    // too relies on the applications having been read.
    const Application* a = s.app(se.pid);
    // An entry without a known application or without an effect is left out, not refused. Its
    // index is still counted, so errors for later entries name their true position in the
    // document.
    if (!a || !x.contains("effect")) continue;
    se.effect = effectOf(parser, *a, x["effect"], where + ".effect");
    s.scheduled.push_back(std::move(se));
  }
}
Json writeScheduled(const WorldState& s) {
  Json sch = Json::array();
  for (const auto& x : s.scheduled) {
    // The application may be gone by now; the entry is still written, with the recorded pid taking
    // the place of the application's.
    const Application* a = s.app(x.pid);
    sch.push_back({{"dueNs", x.dueNs},
                   {"pid", x.pid},
                   {"origin", x.origin},
                   {"effect", effectJson(x.effect, a ? a->pid : x.pid)}});
  }
  return sch;
}

enum class Order { kAny, kAfterApps };

// Builds one table row from a member pointer. Comparing and copying are generated here, so the
// member's type needs == and assignment, while reading and writing are passed in. The lambdas
// capture nothing and so convert to the plain function pointers WorldField holds. Leaving out the
// change function stores null, which makes a record carry the whole value.
template <auto Member>
constexpr WorldField field(const char* key,
                           void (*read)(WorldState&, const Json&, const std::string&, Parser&),
                           Json (*write)(const WorldState&), Order order = Order::kAny,
                           void (*change)(Json&, const char*, WorldState&,
                                          const WorldState&) = nullptr) {
  return {key,
          read,
          write,
          [](const WorldState& a, const WorldState& b) { return a.*Member == b.*Member; },
          [](WorldState& to, const WorldState& from) { to.*Member = from.*Member; },
          change,
          order == Order::kAfterApps};
}

// One item reader and one item writer are enough to give a log all its functions. The item readers
// receive no parser and look up no application, so a log can be read at any point.
template <auto Member, auto ReadItem, auto ItemJson>
constexpr WorldField logField(const char* key) {
  return field<Member>(key, readLog<Member, ReadItem>, writeLog<Member, ItemJson>, Order::kAny,
                       logChange<Member, ItemJson>);
}

// The rows are read from top to bottom, split by whether they wait for the applications. Windows
// and scheduled must keep kAfterApps, because their readers look up applications and resolve
// elements through the parser. A new member of the world is neither read nor written through this
// table until it has a row.
constexpr WorldField kWorldFields[] = {
    field<&WorldState::screens>("screens", readScreens, writeScreens),
    field<&WorldState::mouse>("mouse", readMouse, writeMouse),
    field<&WorldState::cursor>("cursor", readCursor, writeCursor),
    field<&WorldState::trust>("trust", readTrust, writeTrust),
    field<&WorldState::trustPrompts>("trustPrompts", readNumber<&WorldState::trustPrompts>,
                                     writeNumber<&WorldState::trustPrompts>),
    field<&WorldState::frontmost>("frontmost", readNumber<&WorldState::frontmost>,
                                  writeNumber<&WorldState::frontmost>),
    // The applications are read here (SceneReader.cpp).
    field<&WorldState::windows>("windows", readWindows, writeWindows, Order::kAfterApps),
    field<&WorldState::hotKeys>("hotKeys", readHotKeys, writeHotKeys, Order::kAfterApps),
    field<&WorldState::spotlight>("spotlight", readSpotlight, writeSpotlight, Order::kAfterApps),
    field<&WorldState::symbols>("symbols", readSymbols, writeSymbols, Order::kAfterApps),
    field<&WorldState::failures>("failures", readFailures, writeFailures, Order::kAfterApps),
    // Bookkeeping written back by the desktop.
    field<&WorldState::noticeSeq>("noticeSeq", readNumber<&WorldState::noticeSeq>,
                                  writeNumber<&WorldState::noticeSeq>, Order::kAfterApps),
    field<&WorldState::activationSeq>("activationSeq", readNumber<&WorldState::activationSeq>,
                                      writeNumber<&WorldState::activationSeq>, Order::kAfterApps),
    field<&WorldState::eventSeq>("eventSeq", readNumber<&WorldState::eventSeq>,
                                 writeNumber<&WorldState::eventSeq>, Order::kAfterApps),
    logField<&WorldState::notices, readNotice, noticeJson>("notices"),
    logField<&WorldState::activations, readActivation, activationJson>("activations"),
    logField<&WorldState::receivedScripts, readScript, scriptJson>("receivedScripts"),
    field<&WorldState::scheduled>("scheduled", readScheduled, writeScheduled, Order::kAfterApps),
};

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it
// and the row pointers.
std::span<const WorldField> worldFields() {
  return kWorldFields;
}

}  // namespace platform::sim::scene
