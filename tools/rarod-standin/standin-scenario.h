// A scenario a test writes for the stand-in: per call kind what every call, or
// the n-th call, does, played on the connection thread before the model's own
// answers and handlers (which answer the calls the scenario leaves alone).
//
//   CScenario scenario(model);
//   scenario.Every<CallId::GetRule>().Result({rule});
//   scenario.Nth<CallId::GetRule>(2).Refuse(5, "busy");      // only the second
//   scenario.Every<CallId::GetDbSize>().Delay(50ms);          // then the model answers
//   scenario.Nth<CallId::EnumRules>(1).Hold("rules");         // until Release("rules")
//   scenario.Nth<CallId::GetVmsCount>(1).Drop();
//   scenario.Every<CallId::DeployEsxAgent>().Result({9}).Publish({{.id = 9, .progress = 40}, ...});
//
// A step waits out its delay, then its hold, then answers: its result, refusal,
// drop or handler; a step without an answer leaves the call to the model. A
// step's task-status sequence goes out on the scenario's publisher
// (TaskStatusEndpoint()) once the call has been answered and a listener has
// subscribed (each sequence waits for one new subscription, a minute at most,
// unless it asks for none), in the order the sequences were started.
//
// Stateful objects: a handler computes the result from the request and may keep
// what it is given in a CObjects<T> that another call's handler lists.
//
// Held calls wait until the test releases them, the scenario ends, or two minutes
// pass (the connection is then dropped, so a forgotten release shows). Declare the
// scenario after the server, or release every hold before the server goes: the
// server joins its connection threads. Ending the scenario removes it from the
// model; calls already inside it finish on their own state. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

// One task-status message of a sequence, published `after` the one before.
struct CTaskStatus {
  std::uint32_t type = 127;
  std::uint32_t id = 0;
  std::string target = "host";
  std::int32_t state = 0;
  std::int32_t progress = 0;
  std::string text{};
  std::chrono::milliseconds after{0};
};

// What one call (or every call) of a kind does.
struct CStep {
  std::chrono::milliseconds delay{0};
  std::string hold;  // empty: not held
  // The answer: fixed bytes, or computed from the request; neither leaves the call
  // to the model.
  std::optional<CAnswer> answer;
  std::function<CAnswer(const Bytes& request)> handler;
  std::vector<CTaskStatus> statuses;
  int subscriptions = 1;  // new subscriptions awaited before the statuses go out
};

class CScenario;

// Sets a step of call kind Id; each setter returns the step again.
template <CallId Id>
class CStepOf {
 public:
  using Request = typename CallTraits<Id>::Request;
  using Response = typename CallTraits<Id>::Response;

  CStepOf& Result(const Response& response);
  CStepOf& Refuse(std::int32_t status, const std::string& text);
  CStepOf& Drop();
  // A handler that may throw CRefusal.
  CStepOf& Handle(std::function<Response(const Request&)> handler);
  CStepOf& Delay(std::chrono::milliseconds delay);
  CStepOf& Hold(const std::string& name);
  // Published after the call is answered, once `subscriptions` new listeners have
  // subscribed.
  CStepOf& Publish(std::vector<CTaskStatus> statuses, int subscriptions = 1);

 private:
  friend class CScenario;
  CStepOf(CScenario& scenario, std::int32_t id, std::size_t nth) : m_scenario(scenario), m_id(id), m_nth(nth) {}
  CStepOf& Change(const std::function<void(CStep&)>& change);

  CScenario& m_scenario;
  std::int32_t m_id;
  std::size_t m_nth;  // 0: every call
};

class CScenario {
 public:
  explicit CScenario(CRarodModel& model);
  ~CScenario();
  CScenario(const CScenario&) = delete;
  CScenario& operator=(const CScenario&) = delete;

  // The step of every call of the kind that has no step of its own.
  template <CallId Id>
  CStepOf<Id> Every() {
    return CStepOf<Id>(*this, static_cast<std::int32_t>(Id), 0);
  }
  // The step of the n-th call of the kind (from 1, counted since the scenario began).
  template <CallId Id>
  CStepOf<Id> Nth(std::size_t n) {
    return CStepOf<Id>(*this, static_cast<std::int32_t>(Id), n);
  }

  // Waits (a minute at most) until n calls in all have been held under the name.
  bool WaitHeld(const std::string& name, std::size_t n = 1);
  // Lets the next n calls held (or to be held) under the name go on.
  void Release(const std::string& name, std::size_t n = 1);

  // host:port of the task-status publisher.
  std::string TaskStatusEndpoint() const;
  // Waits (a minute at most) until every sequence started has gone out.
  bool WaitPublished();

  // Changes a step under the scenario's lock (CStepOf uses it).
  void ChangeStep(std::int32_t id, std::size_t nth, const std::function<void(CStep&)>& change);

 private:
  struct State;
  CRarodModel& m_model;
  std::shared_ptr<State> m_state;
  std::uint64_t m_token = 0;
};

// A list of objects a scenario's handlers share: one call adds, another lists.
template <typename T>
class CObjects {
 public:
  void Add(T item) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.push_back(std::move(item));
  }
  // Removes the items the predicate picks; how many went.
  std::size_t RemoveIf(const std::function<bool(const T&)>& pick) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto before = m_items.size();
    std::erase_if(m_items, pick);
    return before - m_items.size();
  }
  std::vector<T> All() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<T> m_items;
};

template <CallId Id>
CStepOf<Id>& CStepOf<Id>::Change(const std::function<void(CStep&)>& change) {
  m_scenario.ChangeStep(m_id, m_nth, change);
  return *this;
}

template <CallId Id>
CStepOf<Id>& CStepOf<Id>::Result(const Response& response) {
  return Change([bytes = ResultBytes(response)](CStep& step) { step.answer = CAnswer{bytes, false};
    step.handler = nullptr;
  });
}

template <CallId Id>
CStepOf<Id>& CStepOf<Id>::Refuse(std::int32_t status, const std::string& text) {
  return Change([bytes = RefusalBytes(status, text)](CStep& step) { step.answer = CAnswer{bytes, false};
    step.handler = nullptr;
  });
}

template <CallId Id>
CStepOf<Id>& CStepOf<Id>::Drop() {
  return Change([](CStep& step) {
    step.answer = CAnswer{{}, true};
    step.handler = nullptr;
  });
}

template <CallId Id>
CStepOf<Id>& CStepOf<Id>::Handle(std::function<Response(const Request&)> handler) {
  return Change([handler](CStep& step) {
    step.answer.reset();
    step.handler = [handler](const Bytes& requestBytes) {
      const auto request = rarod::Decode<Request>(requestBytes);
      try {
        return CAnswer{ResultBytes(handler(request)), false};
      } catch (const CRefusal& refusal) {
        return CAnswer{RefusalBytes(refusal.status, refusal.text), false};
      }
    };
  });
}

template <CallId Id>
CStepOf<Id>& CStepOf<Id>::Delay(std::chrono::milliseconds delay) {
  return Change([delay](CStep& step) { step.delay = delay; });
}

template <CallId Id>
CStepOf<Id>& CStepOf<Id>::Hold(const std::string& name) {
  return Change([name](CStep& step) { step.hold = name; });
}

template <CallId Id>
CStepOf<Id>& CStepOf<Id>::Publish(std::vector<CTaskStatus> statuses, int subscriptions) {
  return Change([statuses = std::move(statuses), subscriptions](CStep& step) {
    step.statuses = statuses;
    step.subscriptions = subscriptions;
  });
}

}  // namespace rarod_standin
