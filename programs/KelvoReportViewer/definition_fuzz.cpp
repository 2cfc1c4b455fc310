// libFuzzer entry for the report viewer's readers of outside files: a report
// definition (XML text from the report database or a file) or, with the first
// byte odd, a report parameter file (JSON). The definition is read as a report
// is prepared: the parameter, data set and data source paths, their attributes
// and texts, labels rewritten, the document written back. Anything but text that
// is not XML (std::runtime_error) thrown, a crash, a sanitizer report or a leak
// is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "KelvoReportViewer/definition.h"
#include "KelvoReportViewer/param-file.h"

namespace {

void Definition(const std::string& xml) {
  std::unique_ptr<rview::CDefinition> d;
  try {
    d = std::make_unique<rview::CDefinition>(xml);
  } catch (const std::runtime_error&) {
    return;
  }
  std::size_t total = 0;
  for (const char* path : {"/ns:Report/ns:ReportParameters/ns:ReportParameter", "/ns:Report/ns:DataSets/ns:DataSet",
                           "/ns:Report/ns:DataSources/ns:DataSource"}) {
    for (const rview::CNode node : d->Select(path)) {
      total += rview::CDefinition::Attribute(node, "Name").size();
      total += rview::CDefinition::NodeText(node).size();
      for (const char* inner : {"./ns:DataType", "./ns:Prompt", "./ns:MultiValue", "./ns:Query/ns:CommandText",
                                "./ns:ValidValues/ns:DataSetReference/ns:DataSetName"})
        if (const auto text = d->Text(inner, node)) total += text->size();
    }
  }
  for (const rview::CNode label : d->Select("/ns:Report/ns:ReportParameters/ns:ReportParameter/ns:ValidValues/"
                                          "ns:ParameterValues/ns:ParameterValue/ns:Label"))
    rview::CDefinition::SetNodeText(label, "<" + rview::CDefinition::NodeText(label) + "&>");
  total += d->Serialize().size();
  if (total == static_cast<std::size_t>(-1)) std::abort();
}

void ParameterFile(const std::uint8_t* data, std::size_t size) {
  static const std::string file =
      (std::filesystem::temp_directory_path() / ("rview-fuzz-" + std::to_string(::getpid()) + ".json")).string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto parameters = rview::CSerializationHelper::Load(file);
  // What was read writes back whole.
  (void)rview::CSerializationHelper::Serialize(parameters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    ParameterFile(data + 1, size - 1);
  } else {
    Definition(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  }
  return 0;
}
