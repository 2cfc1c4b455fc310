// CVelmorBidetImpl: the reader of the server's audit events over one open
// database connection, which it borrows (the owner keeps it open for the
// reader's life). Every value travels as a numbered statement parameter. The
// message texts that insertion strings refer to are read once, on first need.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bidet/bidet.h"
#include "bidet/options.h"

struct EventFilter {
  std::string body;
  std::int32_t bodyQueryMode = 0;
  std::int64_t timeFrom = 0;
  std::int64_t timeTo = 0;
  std::string comp;
  std::uint32_t msgMask = 0;
  std::uint32_t application = 0;
  std::uint32_t recordsLimit = 0;
  std::uint32_t recordsOffset = 0;
  std::string markerName;
  std::uint32_t skipTo = 0;
};

struct EventRecord {
  std::int32_t rec = 0;
  std::int32_t msg = 0;
  std::int32_t app = 0;
  std::int64_t time = 0;
  std::string comp;
};

struct EventTrait {
  std::int32_t id = 0;
  std::string name;
};

using EventVisitor = std::function<void(const EventRecord&)>;

class CVelmorBidetImpl {
 public:
  static constexpr std::int32_t kLanguage = 1049;
  static constexpr std::uint32_t kCorruptEventMessage = 16777336;

  explicit CVelmorBidetImpl(CBidet* bidet) : m_optionsTable(bidet), m_bidet(bidet) {}

  void GetEventTraits(std::vector<EventTrait>* applications, std::vector<EventTrait>* severities,
                      std::vector<EventTrait>* categories);
  void GetTraitNames(const std::string& kind, std::vector<EventTrait>& list);
  std::uint32_t GetEvents(const EventFilter& filter, std::vector<EventRecord>& list);
  void VisitEvents(const EventFilter& filter, const std::int32_t& boundary, std::uint32_t& count,
                   const EventVisitor& visitor);
  std::int32_t GetDeleteBefore();
  static std::int32_t ParseNumber(const std::string& text);
  std::string GetEventBody(std::uint32_t rec);

  void GetEventText(std::uint32_t rec, std::string& text);
  std::vector<std::string> GetInsertionStrings(std::uint32_t rec);
  static std::uint32_t ParseMessageReference(const std::string& text);
  std::string GetMessageText(std::uint32_t id, const std::string* defaultText = nullptr);

  // The statement VisitEvents runs for a filter and boundary, with the bytes of
  // each parameter in order (for the statement table of the tests).
  struct Statement {
    std::string sql;
    std::vector<std::string> parameters;
  };
  static Statement BuildEventsStatement(const EventFilter& filter, std::int32_t boundary);

 private:
  void LoadMessages();

  OptionsTable m_optionsTable;
  CBidet* m_bidet;
  bool m_messagesLoaded = false;
  std::mutex m_messagesLock;
  std::map<std::uint32_t, std::string> m_messages;
};
