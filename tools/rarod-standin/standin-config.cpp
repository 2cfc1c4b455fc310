/*
 * Holds two independent models, one for the configuration page and one for the marker pages, each
 * with its own lock and state. Their handlers record what the console sent and answer from the
 * seeded state, and State lets a test read both. Handlers share ownership of the state, so
 * SetState after Install changes later answers, except for serveOptions, which Install reads once.
 */
#include "tools/rarod-standin/standin-config.h"

namespace rarod_standin {

CConfigModel::CConfigModel() : m_shared(std::make_shared<SShared>()) {}

CConfigModel::SState CConfigModel::State() const {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->state;
}

void CConfigModel::SetState(SState state) {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  m_shared->state = std::move(state);
}

void CConfigModel::Install(CRarodModel& model) {
  const std::shared_ptr<SShared> shared = m_shared;
  // Holds the lock for the whole step and returns its result by value, so the reply is a copy made
  // under the lock. The mutex is not recursive: a step that called State or SetState would lock it
  // twice.
  const auto with = [shared](auto step) {
    std::lock_guard<std::mutex> guard(shared->lock);
    return step(shared->state);
  };
  model.SetHandler<CallId::ExportAllSettings>([with](const auto& request) {
    return with([&](SState& s) {
      s.exportHosts.push_back(std::get<0>(request).host);
      return std::make_tuple(rarod::Bytes(s.document.begin(), s.document.end()));
    });
  });
  model.SetHandler<CallId::ImportAllSettings>([with](const auto& request) {
    return with([&](SState& s) {
      const rarod::Bytes& bytes = std::get<1>(request);
      // The import is only recorded. A later export still answers s.document, and the second value
      // of the reply is true whatever was imported.
      s.imports.push_back({std::get<0>(request).host, std::string(bytes.begin(), bytes.end()), std::get<2>(request)});
      return std::make_tuple(s.importReport, true);
    });
  });
  model.SetHandler<CallId::VcCredsChanged>([with](const auto& request) {
    return with([&](SState& s) {
      s.vcChanges.push_back(std::get<0>(request).host);
      return std::make_tuple();
    });
  });
  model.SetHandler<CallId::GetDbSizeFromFilesystem>(
      [with](const auto&) { return with([](SState& s) { return std::make_tuple(s.dbSize); }); });
  // Seed serveOptions with SetState before Install: switching it on afterwards registers nothing,
  // and switching it off removes nothing.
  if (!with([](SState& s) { return s.serveOptions; })) return;
  model.SetHandler<CallId::GetOptions>([with](const auto& request) {
    return with([&](SState& s) {
      // Answers follow the order of the names asked for. An unknown name is left out, and a name
      // asked twice is answered twice.
      std::vector<rarod::option_t> found;
      for (const std::wstring& name : std::get<0>(request))
        for (const rarod::option_t& option : s.options)
          if (option.name == name) found.push_back(option);
      return std::make_tuple(found);
    });
  });
  model.SetHandler<CallId::SetOptions>([with](const auto& request) {
    return with([&](SState& s) {
      // Thrown before anything is stored, so a refused write appears neither in optionWrites nor
      // in the options.
      if (s.refuseSetOptions) throw CRefusal{1, *s.refuseSetOptions};
      const std::vector<rarod::option_t>& written = std::get<0>(request);
      s.optionWrites.push_back(written);
      for (const rarod::option_t& option : written) {
        // A held option is updated in place and an unknown one is appended: writing AuditDbMaxSize
        // as 500 to the default four replaces 2000 and leaves four, while a new name makes five.
        // If one request repeats a name, the last value wins.
        bool known = false;
        for (rarod::option_t& held : s.options)
          if (held.name == option.name) {
            held.value = option.value;
            known = true;
          }
        if (!known) s.options.push_back(option);
      }
      return std::make_tuple();
    });
  });
}

CMarkerPagesModel::CMarkerPagesModel() : m_shared(std::make_shared<SShared>()) {}

CMarkerPagesModel::SState CMarkerPagesModel::State() const {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->state;
}

void CMarkerPagesModel::SetState(SState state) {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  m_shared->state = std::move(state);
}

// Builds a separate state and touches no model. Pass the result to SetState to have it served.
CMarkerPagesModel::SState CMarkerPagesModel::Sample() {
  SState s;
  rarod::target_t first;
  first.name = L"esx-01.kelvo.test";
  first.type = rarod::TARGET_ESXI;
  first.properties = {{L"vmnic0", L"00:50:56:aa:00:01"}, {L"vmnic1", L"00:50:56:aa:00:02"}};
  rarod::target_t second;
  second.name = L"esx-02.kelvo.test";
  second.type = rarod::TARGET_ESXI;
  second.properties = {{L"vmnic0", L"00:50:56:bb:00:01"}};
  s.esxes = {first, second};
  // Needs 64 bits: 10 * gib is 10737418240, beyond the 32-bit range.
  const std::int64_t gib = 1073741824;
  s.datastores = {
      {L"ds-0001", L"datastore1", L"ds:///vmfs/volumes/0001/", L"VMFS", {L"esx-01.kelvo.test"}, gib, gib / 4},
      {L"ds-0002", L"shared-nfs", L"ds:///vmfs/volumes/0002/", L"NFS", {L"esx-01.kelvo.test", L"esx-02.kelvo.test"},
       10 * gib, 3 * gib},
      {L"ds-0003", L"local-ssd", L"ds:///vmfs/volumes/0003/", L"VMFS", {L"esx-02.kelvo.test"}, 512 * 1048576ll,
       500 * 1048576ll},
  };
  return s;
}

void CMarkerPagesModel::Install(CRarodModel& model) {
  const std::shared_ptr<SShared> shared = m_shared;
  const auto with = [shared](auto step) {
    std::lock_guard<std::mutex> guard(shared->lock);
    return step(shared->state);
  };
  model.SetHandler<CallId::EnumDbEsxes>([with](const auto& request) {
    return with([&](SState& s) {
      // The credentials are not checked here, only their host is noted.
      s.askedHosts.push_back(std::get<0>(request).host);
      return std::make_tuple(s.esxes, rarod::TARGET_VCENTER);
    });
  });
  model.SetHandler<CallId::GetEsxProps>([with](const auto& request) {
    return with([&](SState& s) {
      // Noted before the lookup, so a request for an unknown server is recorded too.
      s.askedHosts.push_back(std::get<0>(request).host);
      for (const rarod::target_t& esx : s.esxes)
        if (esx.name == std::get<1>(request)) return std::make_tuple(esx);
      // Leaving by exception still releases the lock, because the guard in with is destroyed on
      // the way out.
      throw CRefusal{1, "No such server."};
    });
  });
  model.SetHandler<CallId::EnumDatastores>([with](const auto& request) {
    return with([&](SState& s) {
      s.askedHosts.push_back(std::get<0>(request).host);
      return std::make_tuple(s.datastores, rarod::TARGET_VCENTER);
    });
  });
}

}  // namespace rarod_standin
