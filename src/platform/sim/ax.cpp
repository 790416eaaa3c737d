// Accessibility calls over the installed world.
#include "platform/ax.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/text.h"
#include "platform/RunLoop.h"
#include "platform/sim/Installed.h"
#include "platform/sim/ProgramChannel.h"

namespace platform::ax {

namespace {

using sim::World;

// Messaging time-outs are this process's own settings, as on the platform; the world keeps
// them with the rest of what this process did to it.
double timeoutFor(World::Impl& impl, const Element& e) {
  // Takes the world's mutex itself, so `call` and `askProgram` use it only after their own locked
  // block has ended.
  std::lock_guard lock(impl.mutex);
  auto it = impl.messagingTimeouts.find(e);
  return it != impl.messagingTimeouts.end() ? it->second : impl.messagingTimeoutDefault;
}

// Runs `fn(impl)` with the world locked and up to date, after the target application took its
// time to answer. Errors that come before the answer are returned without calling fn.
template <typename F>
AXError call(const Element& e, F&& fn) {
  World* w = detail::world();
  if (!w) return kAXErrorAPIDisabled;
  if (e.isNull()) return kAXErrorIllegalArgument;
  auto& impl = w->impl();
  // Counted before the trust check, so refused requests count as well.
  ++impl.accessibilityRequests;
  double delay = 0;
  {
    // Trust, the delay and, for an application that answers at once, `fn` itself share this one
    // lock, so nothing can change between the checks and the answer.
    std::lock_guard lock(impl.mutex);
    impl.syncLocked();
    auto& s = impl.state();
    if (!s.trust.accessibility) return kAXErrorAPIDisabled;
    if (!e.isSystemWide()) {
      // An unknown or terminated application leaves the delay at 0, so `fn` runs at once and
      // reports the error that fits the element.
      const sim::Application* a = s.app(e.pid());
      if (a && !a->terminated)
        delay = a->hung ? std::numeric_limits<double>::infinity() : a->responseDelaySeconds;
    }
    if (delay <= 0) return fn(impl);
  }
  // A slow or hung application: wait for its answer or for the time-out, whichever is first.
  double timeout = timeoutFor(impl, e);
  // A delay equal to the time-out counts as timed out. With a time-out of 2 seconds, a delay of
  // 0.5 sleeps 0.5 and then runs `fn`, while a delay of 3 sleeps 2 and fails without running it. A
  // hung application has an infinite delay and so ends here.
  if (delay >= timeout) {
    base::clock().sleepFor(
        std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(timeout)));
    return kAXErrorCannotComplete;
  }
  base::clock().sleepFor(
      std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(delay)));
  // The world was unlocked during the sleep and may have changed, so it is brought up to date
  // again and `fn` has to look up its application and node itself, never using pointers found
  // earlier.
  std::lock_guard lock(impl.mutex);
  impl.syncLocked();
  return fn(impl);
}

// Elements of the desktop's own programs are answered by the program's process. None when
// `e` is no element of such a program (the desktop answers it); otherwise the error, with
// `answer` filled.
std::optional<AXError> askProgram(const Element& e, sim::channel::Request request,
                                  sim::channel::Answer& answer) {
  // The lock covers only the lookup of the owner; the question itself is sent after it is
  // released, because `timeoutFor` locks again.
  World* w = detail::world();
  if (!w || e.isNull() || e.isSystemWide()) return std::nullopt;
  bool program = false, trusted = true;
  {
    auto& impl = w->impl();
    std::lock_guard lock(impl.mutex);
    impl.syncLocked();
    trusted = impl.state().trust.accessibility;
    const sim::Application* a = impl.state().app(e.pid());
    program = a && a->program && !a->terminated;
  }
  // This comes before the trust check, so for an element that is not a program's the caller goes
  // on to `call`, which checks trust for itself.
  if (!program) return std::nullopt;
  if (!trusted) return kAXErrorAPIDisabled;
  // The node is filled in here for every request; callers set only the operation and its
  // arguments.
  request.node = e.nodeId();
  answer = sim::channel::ask(*w, e.pid(), request, timeoutFor(w->impl(), e));
  return answer.error;
}

using Op = sim::channel::Request::Op;
sim::channel::Request programRequest(Op op, std::string_view name = {}) {
  sim::channel::Request r;
  r.op = op;
  r.name = std::string(name);
  return r;
}

// A node element that exists (not destroyed); null with `err` set otherwise.
sim::Node* liveNode(World::Impl& impl, const Element& e, AXError& err) {
  // The returned pointer leads into the world's state, so it may be used only while the lock that
  // `call` or the caller took is held. When the application is gone, its own element gives
  // `kAXErrorCannotComplete`, and elements inside it give `kAXErrorInvalidUIElement`.
  sim::Application* a = impl.state().app(e.pid());
  if (!a || a->terminated) {
    err = e.isApplication() ? kAXErrorCannotComplete : kAXErrorInvalidUIElement;
    return nullptr;
  }
  sim::Node* n = a->node(e.nodeId());
  if (!n || n->destroyed) {
    err = kAXErrorInvalidUIElement;
    return nullptr;
  }
  return n;
}

}  // namespace

Element createApplication(Pid pid) {
  return Element::application(pid);
}
Element createSystemWide() {
  return Element::systemWide();
}

AXError getPid(const Element& e, Pid& pid) {
  if (e.isNull()) return kAXErrorIllegalArgument;
  if (e.isSystemWide()) return kAXErrorIllegalArgument;
  World* w = detail::world();
  if (!w) return kAXErrorAPIDisabled;
  if (!e.isApplication()) {
    // A program's element exists while its program can say anything about it.
    sim::channel::Answer answer;
    // Asking for the attribute names serves as an existence test here; the names themselves are
    // dropped.
    if (auto served = askProgram(e, programRequest(Op::kAttributeNames), answer)) {
      if (*served != kAXErrorSuccess) return *served;
      pid = e.pid();
      return kAXErrorSuccess;
    }
  }
  auto& impl = w->impl();
  std::lock_guard lock(impl.mutex);
  impl.syncLocked();
  // An application element yields its pid without any check that the application is running; only
  // node elements are looked up.
  if (!e.isApplication()) {
    AXError err = kAXErrorSuccess;
    if (!liveNode(impl, e, err)) return err;
  }
  pid = e.pid();
  return kAXErrorSuccess;
}

AXError copyAttributeValue(const Element& e, std::string_view attribute, Value& value) {
  sim::channel::Answer answer;
  if (e.isSystemWide() && attribute == "AXFocusedUIElement") {
    // A front program knows its own focused element.
    Pid front = 0;
    if (World* w = detail::world()) {
      // 0 stands for "no program in front", in which case the question takes the ordinary way
      // below. The pid is copied out so that the program is asked after the read has ended.
      front = w->read([](const sim::WorldState& s) {
        const sim::Application* a = s.app(s.frontmost);
        return a && a->program && !a->terminated ? a->pid : 0;
      });
    }
    if (front != 0) {
      auto served = askProgram(Element::application(front),
                               programRequest(Op::kAttribute, attribute), answer);
      if (served && *served == kAXErrorSuccess) value = std::move(answer.value);
      // No answer means that the program ended, or stopped being a program's process, since the
      // read above; the desktop then answers for the system-wide element.
      if (served) return *served;
    }
  }
  // `value` is written only on success here and in the branch below, so a failed read leaves the
  // caller's old value in place.
  if (auto served = askProgram(e, programRequest(Op::kAttribute, attribute), answer)) {
    if (*served == kAXErrorSuccess) value = std::move(answer.value);
    return *served;
  }
  return call(e, [&](World::Impl& impl) {
    Value out;
    AXError err = impl.attributeLocked(e, attribute, out);
    if (err == kAXErrorSuccess) value = std::move(out);
    return err;
  });
}

AXError copyAttributeNames(const Element& e, std::vector<std::string>& names) {
  sim::channel::Answer answer;
  if (auto served = askProgram(e, programRequest(Op::kAttributeNames), answer)) {
    if (*served == kAXErrorSuccess) names = std::move(answer.names);
    return *served;
  }
  return call(e, [&](World::Impl& impl) {
    if (e.isSystemWide()) {
      // The system-wide element has no node to list from, so its names are fixed and `liveNode` is
      // not reached.
      names = {"AXRole", "AXFocusedApplication", "AXFocusedUIElement"};
      return kAXErrorSuccess;
    }
    AXError err = kAXErrorSuccess;
    sim::Node* n = liveNode(impl, e, err);
    if (!n) return err;
    names = impl.attributeNamesLocked(*impl.state().app(e.pid()), *n);
    return kAXErrorSuccess;
  });
}

AXError copyMultipleAttributeValues(const Element& e, const std::vector<std::string>& attributes,
                                    CopyMultipleAttributeOptions options,
                                    std::vector<Value>& values) {
  // A program's element: its process answers each attribute. A program that cannot be
  // reached, or an element it no longer has, fails the whole batch, as one request would.
  if (!attributes.empty()) {
    sim::channel::Answer answer;
    // The first attribute doubles as the test of who answers: no result sends the whole batch to
    // the desktop below. An empty list skips this and only has its element checked there.
    auto served = askProgram(e, programRequest(Op::kAttribute, attributes.front()), answer);
    if (served) {
      std::vector<Value> out;
      out.reserve(attributes.size());
      // At the top of each round `served` and `answer` belong to attribute `i`; the next one is
      // asked at the bottom. With three attributes, the first is asked above and the other two in
      // the loop, which ends when `i` reaches 3, so none is asked twice.
      for (std::size_t i = 0;;) {
        const AXError err = *served;
        if (err == kAXErrorSuccess) {
          out.push_back(std::move(answer.value));
        } else if (err == kAXErrorInvalidUIElement || err == kAXErrorCannotComplete ||
                   err == kAXErrorAPIDisabled ||
                   (options & kAXCopyMultipleAttributeOptionStopOnError)) {
          return err;
        } else {
          // A failed attribute still takes its slot, so `out[i]` stays the answer to
          // `attributes[i]`.
          out.push_back(Value::error(err));
        }
        if (++i == attributes.size()) break;
        // Clears what was moved from or left over, so that one attribute's answer cannot show up
        // as the next one's.
        answer = {};
        served = askProgram(e, programRequest(Op::kAttribute, attributes[i]), answer);
        if (!served) return kAXErrorInvalidUIElement;  // the program ended meanwhile
      }
      // The results are handed over only once complete; a batch that returns early leaves `values`
      // as it was.
      values = std::move(out);
      return kAXErrorSuccess;
    }
  }
  return call(e, [&](World::Impl& impl) {
    if (!e.isSystemWide()) {
      AXError err = kAXErrorSuccess;
      // The element is checked before the loop, so a missing one fails even when no attributes
      // were requested.
      if (!liveNode(impl, e, err)) return err;
    }
    std::vector<Value> out;
    out.reserve(attributes.size());
    bool first = true;
    for (const std::string& attribute : attributes) {
      Value v;
      // Only the first read passes true, which lets `attributeLocked` tell the start of a batch
      // from its later reads. All reads share one lock, so they see the same world.
      AXError err = impl.attributeLocked(e, attribute, v, first);
      first = false;
      if (err == kAXErrorSuccess) {
        out.push_back(std::move(v));
        continue;
      }
      // A batch that destroyed its element on the way (vanishAfterReads) fails like a read of it.
      if (err == kAXErrorInvalidUIElement) return err;
      if (options & kAXCopyMultipleAttributeOptionStopOnError) return err;
      out.push_back(Value::error(err));
    }
    values = std::move(out);
    return kAXErrorSuccess;
  });
}

AXError getAttributeValueCount(const Element& e, std::string_view attribute, std::int64_t& count) {
  // Counts by reading the whole value, so the errors and the waiting are those of a plain read. A
  // value that is not an array is an illegal argument rather than a count of 1.
  Value v;
  AXError err = copyAttributeValue(e, attribute, v);
  if (err != kAXErrorSuccess) return err;
  if (!v.asArray()) return kAXErrorIllegalArgument;
  count = static_cast<std::int64_t>(v.asArray()->size());
  return kAXErrorSuccess;
}

AXError isAttributeSettable(const Element& e, std::string_view attribute, bool& settable) {
  sim::channel::Answer answer;
  if (auto served = askProgram(e, programRequest(Op::kIsSettable, attribute), answer)) {
    if (*served == kAXErrorSuccess) settable = answer.settable;
    return *served;
  }
  return call(e, [&](World::Impl& impl) {
    if (e.isSystemWide()) {
      settable = false;
      return kAXErrorSuccess;
    }
    AXError err = kAXErrorSuccess;
    sim::Node* n = liveNode(impl, e, err);
    if (!n) return err;
    Value probe;
    // An attribute listed as settable is known even if it cannot be read. Otherwise it is read,
    // and any result but "unsupported" makes it known, so one that has no value at the moment is
    // reported as not settable instead of unsupported.
    bool known = n->settable.count(attribute) ||
                 impl.attributeLocked(e, attribute, probe) != kAXErrorAttributeUnsupported;
    if (!known) return kAXErrorAttributeUnsupported;
    settable = n->settable.count(attribute) > 0;
    return kAXErrorSuccess;
  });
}

AXError setAttributeValue(const Element& e, std::string_view attribute, const Value& value) {
  {
    auto request = programRequest(Op::kSetAttribute, attribute);
    request.value = value;
    sim::channel::Answer answer;
    if (auto served = askProgram(e, std::move(request), answer)) return *served;
  }
  World* w = detail::world();
  if (!w) return kAXErrorAPIDisabled;
  if (e.isSystemWide()) return kAXErrorIllegalArgument;
  // This `call` changes nothing: it applies the trust check, the application's delay or time-out,
  // and the test that the element exists. The change follows once its lock is released, which is
  // why `setAttribute` gets the pid and node id and not a node pointer.
  AXError pre = call(e, [&](World::Impl& impl) {
    AXError err = kAXErrorSuccess;
    return liveNode(impl, e, err) ? kAXErrorSuccess : err;
  });
  if (pre != kAXErrorSuccess) return pre;
  return w->setAttribute(e.pid(), e.nodeId(), attribute, value);
}

AXError copyParameterizedAttributeNames(const Element& e, std::vector<std::string>& names) {
  {
    // The programs' views answer no parameterized attributes; the element must still exist.
    sim::channel::Answer answer;
    if (auto served = askProgram(e, programRequest(Op::kAttributeNames), answer)) {
      if (*served == kAXErrorSuccess) names.clear();
      return *served;
    }
  }
  return call(e, [&](World::Impl& impl) {
    AXError err = kAXErrorSuccess;
    sim::Node* n = e.isSystemWide() ? nullptr : liveNode(impl, e, err);
    if (!n) return e.isSystemWide() ? kAXErrorSuccess : err;
    names.clear();
    const Value* v = n->find("AXValue");
    // Both names depend on text alone: an element whose `AXValue` is missing or not plain text
    // offers none.
    if (v && v->plainText()) names = {"AXBoundsForRange", "AXStringForRange"};
    return kAXErrorSuccess;
  });
}

AXError copyParameterizedAttributeValue(const Element& e, std::string_view attribute,
                                        const Value& parameter, Value& value) {
  {
    sim::channel::Answer answer;
    if (auto served = askProgram(e, programRequest(Op::kAttributeNames), answer)) {
      // An existing program element has no parameterized attributes to offer, whatever name is
      // asked; a failed existence test passes on its own error.
      return *served == kAXErrorSuccess ? kAXErrorParameterizedAttributeUnsupported : *served;
    }
  }
  return call(e, [&](World::Impl& impl) {
    AXError err = kAXErrorSuccess;
    if (e.isSystemWide()) return kAXErrorParameterizedAttributeUnsupported;
    sim::Node* n = liveNode(impl, e, err);
    if (!n) return err;
    const Value* v = n->find("AXValue");
    if (!v || !v->plainText() ||
        (attribute != "AXBoundsForRange" && attribute != "AXStringForRange"))
      return kAXErrorParameterizedAttributeUnsupported;
    // Stands before the range is examined, so a secure field gives neither its text nor, through
    // range errors, the length of it.
    if (n->secure) return kAXErrorNoValue;
    auto range = parameter.asRange();
    if (!range) return kAXErrorIllegalArgument;
    // Positions and lengths count UTF-16 units, not bytes or visible characters: a character
    // outside the basic plane takes two, so what follows it starts one position later than a
    // reader would count.
    std::u16string text = base::text::toUtf16(*v->plainText());
    auto size = static_cast<std::int64_t>(text.size());
    // Subtracting instead of adding location and length keeps huge values from overflowing. For 5
    // units, location 3 with length 2 passes, and length 3 fails because only 2 remain. Location 5
    // with length 0 is allowed: the caret behind the last character.
    if (range->location < 0 || range->length < 0 || range->location > size ||
        range->length > size - range->location)
      return kAXErrorIllegalArgument;
    if (attribute == "AXStringForRange") {
      value = Value::string(base::text::fromUtf16(text.substr(
          static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length))));
      return kAXErrorSuccess;
    }
    const Value* pos = n->find("AXPosition");
    const Value* sz = n->find("AXSize");
    // The bounds are worked out from the element's own frame, so both its position and its size
    // are needed; text alone is enough for `AXStringForRange`.
    if (!pos || !sz || !pos->asPoint() || !sz->asSize()) return kAXErrorNoValue;
    base::Point o = *pos->asPoint();
    // One line of text from the element's left edge: a caret (empty range) is one unit wide
    // so that it still has a place on screen.
    double width = static_cast<double>(std::max<std::int64_t>(range->length, 0)) * n->charWidth;
    // With the element at x 100 and a `charWidth` of 8, location 3 and length 4 give x 124 and
    // width 32. The height is the element's, and the result is not cut off at its right edge.
    value = Value::rect({o.x + static_cast<double>(range->location) * n->charWidth, o.y,
                         range->length == 0 ? 1.0 : width, sz->asSize()->height});
    return kAXErrorSuccess;
  });
}

AXError copyActionNames(const Element& e, Value& names) {
  sim::channel::Answer answer;
  if (auto served = askProgram(e, programRequest(Op::kActionNames), answer)) {
    if (*served == kAXErrorSuccess) {
      std::vector<Value> items;
      // The channel carries plain strings, while callers expect an array value, so each name is
      // wrapped.
      for (auto& n : answer.names) items.push_back(Value::string(std::move(n)));
      names = Value::array(std::move(items));
    }
    return *served;
  }
  return call(e, [&](World::Impl& impl) {
    if (e.isSystemWide()) {
      names = Value::array({});
      return kAXErrorSuccess;
    }
    AXError err = kAXErrorSuccess;
    sim::Node* n = liveNode(impl, e, err);
    if (!n) return err;
    std::vector<Value> items;
    for (const auto& a : n->actions) items.push_back(Value::string(a));
    names = Value::array(std::move(items));
    return kAXErrorSuccess;
  });
}

AXError performAction(const Element& e, std::string_view action) {
  {
    sim::channel::Answer answer;
    if (auto served = askProgram(e, programRequest(Op::kPerformAction, action), answer))
      return *served;
  }
  World* w = detail::world();
  if (!w) return kAXErrorAPIDisabled;
  if (e.isSystemWide()) return kAXErrorActionUnsupported;
  // As in `setAttributeValue`, the checks and the waiting are done first, and the action runs by
  // pid and node id after the lock is released.
  AXError pre = call(e, [&](World::Impl& impl) {
    AXError err = kAXErrorSuccess;
    return liveNode(impl, e, err) ? kAXErrorSuccess : err;
  });
  if (pre != kAXErrorSuccess) return pre;
  return w->performAction(e.pid(), e.nodeId(), action);
}

AXError copyElementAtPosition(const Element& application, float x, float y, Element& element) {
  if (!std::isfinite(x) || !std::isfinite(y)) return kAXErrorIllegalArgument;
  // The front window under the point may be a program's: the program finds its element.
  Pid programWindowOwner = 0;
  const AXError err = call(application, [&](World::Impl& impl) {
    auto& s = impl.state();
    base::Point p{x, y};
    // The first window that yields an element ends the search, so the order of `s.windows` decides
    // between overlapping windows.
    for (const auto& w : s.windows) {
      if (!w.onScreen || !w.bounds.contains(p)) continue;
      // Other applications' windows are passed over when one application is asked, so its window
      // is found even where another covers it.
      if (!application.isSystemWide() && w.ownerPid != application.pid()) continue;
      const sim::Application* a = s.app(w.ownerPid);
      if (!a) continue;
      if (a->program) {
        // Click-through windows (the cursor overlay, bubbles) are not hit; what lies below is.
        if (w.ignoresMouseEvents || !(w.alpha > 0)) continue;
        // Only the owner is noted here: `askProgram` takes the world's lock, which `call` is
        // holding while this runs.
        programWindowOwner = a->pid;
        return kAXErrorSuccess;
      }
      sim::NodeId id = impl.elementAtLocked(*a, p, w.axWindow);
      // A point in the window but on none of its elements gives the window's own element. If it
      // has none either, the search goes on to the windows below.
      if (id == 0 && w.axWindow != 0) id = w.axWindow;
      if (id == 0) continue;
      element = Element::node(a->pid, id);
      return kAXErrorSuccess;
    }
    return kAXErrorNoValue;
  });
  // Past this line a program's window was hit, and `element` has not been set yet.
  if (err != kAXErrorSuccess || programWindowOwner == 0) return err;
  auto request = programRequest(Op::kElementAtPosition);
  request.point = {x, y};
  sim::channel::Answer answer;
  auto served = askProgram(Element::application(programWindowOwner), std::move(request), answer);
  // The program ended between the window search and the question, so nothing is reported at the
  // point.
  if (!served) return kAXErrorNoValue;
  if (*served == kAXErrorSuccess) element = Element::node(programWindowOwner, answer.node);
  return *served;
}

AXError setMessagingTimeout(const Element& e, float seconds) {
  if (e.isNull() || !std::isfinite(seconds) || seconds < 0) return kAXErrorIllegalArgument;
  World* w = detail::world();
  // Without a desktop there is nobody to time out; the setting has nowhere to live.
  if (!w) return kAXErrorSuccess;
  auto& impl = w->impl();
  std::lock_guard lock(impl.mutex);
  // Zero means "back to the default". On the system-wide element that restores the built-in
  // default for all elements without an entry; on another element it removes the entry, so
  // `timeoutFor` falls back to the current default.
  double value = seconds == 0 ? kDefaultMessagingTimeoutSeconds : seconds;
  if (e.isSystemWide()) {
    impl.messagingTimeoutDefault = value;
  } else if (seconds == 0) {
    impl.messagingTimeouts.erase(e);
  } else {
    impl.messagingTimeouts[e] = value;
  }
  return kAXErrorSuccess;
}

bool isProcessTrusted() {
  World* w = detail::world();
  if (!w) return false;
  return w->read([](const sim::WorldState& s) { return s.trust.accessibility; });
}

bool isProcessTrustedWithOptions(bool prompt) {
  World* w = detail::world();
  if (!w) return false;
  if (!prompt) return isProcessTrusted();
  return w->modify([](sim::WorldState& s) {
    // A prompt is counted only while trust is missing. The call does not wait for an answer to it:
    // the result is the trust as it stands now.
    if (!s.trust.accessibility) ++s.trustPrompts;
    return s.trust.accessibility;
  });
}

// --- Observers --------------------------------------------------------------------------------

class Observer : public RunLoopSource, public std::enable_shared_from_this<Observer> {
 public:
  // `seenSeq` is the world's notice counter at creation, so changes from before the observer
  // existed are not delivered.
  Observer(Pid pid, ObserverCallback cb, std::uint64_t seenSeq)
      : pid_(pid), cb_(cb), seen_(seenSeq) {}

  // Element and name together identify a registration; `refcon` is only handed back to the
  // callback.
  struct Registration {
    Element element;
    std::string name;
    void* refcon;
  };

  AXError add(const Element& e, std::string_view name, void* refcon) {
    std::lock_guard lock(mutex_);
    // `refcon` is not compared: registering the same pair with another one is refused, and the
    // first stays in force.
    for (const auto& r : regs_)
      if (r.element == e && r.name == name) return kAXErrorNotificationAlreadyRegistered;
    regs_.push_back({e, std::string(name), refcon});
    return kAXErrorSuccess;
  }
  AXError remove(const Element& e, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto before = regs_.size();
    // The list's size before and after tells whether the pair had been registered.
    std::erase_if(regs_, [&](const Registration& r) { return r.element == e && r.name == name; });
    return regs_.size() == before ? kAXErrorNotificationNotRegistered : kAXErrorSuccess;
  }

  bool perform() override {
    World* w = detail::world();
    if (!w) return false;
    // The notices are copied so that the callbacks run after the read has ended and can make
    // accessibility calls themselves.
    std::vector<sim::Notice> fresh;
    w->read([&](const sim::WorldState& s) {
      // `mutex_` is taken inside the world's read here, so code that holds `mutex_` must not call
      // into the world. `add` and `remove` touch only `regs_`.
      std::lock_guard lock(mutex_);
      // A counter below the last seen number means the numbering began anew. With `seen_` at 40
      // and the counter at 3, notices 1 to 3 would be skipped without this.
      if (s.noticeSeq < seen_) seen_ = 0;  // a re-initialised desktop
      for (const auto& n : s.notices)
        if (n.seq > seen_ && n.pid == pid_) fresh.push_back(n);
      // Moves past every notice up to now, including those of other processes and those nobody
      // registered for, so a later registration does not get them.
      seen_ = s.noticeSeq;
    });
    bool any = false;
    for (const auto& n : fresh) {
      // One callback per change and observer, even when the element and its application
      // are both registered: the registration on the element itself wins.
      std::optional<Registration> match;
      {
        // Locked anew for each notice, with the match copied out, so the callback runs without
        // `mutex_` and may add or remove registrations. Such a change already counts for the next
        // notice in this batch.
        std::lock_guard lock(mutex_);
        Element about = Element::node(n.pid, n.node);
        for (const auto& r : regs_) {
          if (r.name != n.name) continue;
          if (r.element == about) {
            match = r;
            break;
          }
          // An application's registration is only kept as a fallback while the search goes on,
          // since one on the element itself may come later in the list.
          if (r.element.isApplication() && !match) match = r;
        }
      }
      if (match) {
        cb_(this, Element::node(n.pid, n.node), n.name, match->refcon);
        any = true;
      }
    }
    // True only if a callback ran; notices without a matching registration are used up silently.
    return any;
  }

 private:
  Pid pid_;
  ObserverCallback cb_;
  std::mutex mutex_;
  // The highest notice number already dealt with; like `regs_`, it is guarded by `mutex_` once the
  // observer is in use.
  std::uint64_t seen_;
  std::vector<Registration> regs_;
};

AXError observerCreate(Pid pid, ObserverCallback callback, ObserverRef& observer) {
  if (pid <= 0 || !callback) return kAXErrorIllegalArgument;
  World* w = detail::world();
  if (!w) return kAXErrorAPIDisabled;
  // All three come from one read, so the starting number belongs to the same moment as the trust
  // check.
  auto [error, seq, trusted] = w->read([](const sim::WorldState& s) {
    return std::tuple{s.failures.observerCreateError, s.noticeSeq, s.trust.accessibility};
  });
  // Missing trust is reported ahead of an error configured for observer creation.
  if (!trusted) return kAXErrorAPIDisabled;
  if (error) return *error;
  observer = std::make_shared<Observer>(pid, callback, seq);
  return kAXErrorSuccess;
}

AXError observerAddNotification(const ObserverRef& observer, const Element& element,
                                std::string_view notification, void* refcon) {
  if (!observer) return kAXErrorInvalidUIElementObserver;
  if (element.isNull() || notification.empty()) return kAXErrorIllegalArgument;
  AXError err = kAXErrorSuccess;
  sim::channel::Answer answer;
  if (auto served = askProgram(element, programRequest(Op::kAttributeNames), answer)) {
    err = *served;
  } else {
    // The system-wide element has no node to find, so it passes once `call` has made its own
    // checks; other elements must exist at this moment.
    err = call(element, [&](World::Impl& impl) {
      if (element.isSystemWide()) return kAXErrorSuccess;
      AXError e = kAXErrorSuccess;
      return liveNode(impl, element, e) ? kAXErrorSuccess : e;
    });
  }
  if (err != kAXErrorSuccess) return err;
  // Reached only after the checks, so a refused element leaves no registration behind.
  return observer->add(element, notification, refcon);
}

AXError observerRemoveNotification(const ObserverRef& observer, const Element& element,
                                   std::string_view notification) {
  if (!observer) return kAXErrorInvalidUIElementObserver;
  // Does not ask whether the element still exists, so a registration can be removed after its
  // element was destroyed.
  return observer->remove(element, notification);
}

std::shared_ptr<RunLoopSource> observerGetRunLoopSource(const ObserverRef& observer) {
  // The observer is itself the source, so the run loop shares its ownership, and the `ObserverRef`
  // and the source keep the same object alive.
  return observer;
}

}  // namespace platform::ax
