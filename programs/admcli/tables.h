// Fixed tables of the command modules: object-type codes, agent states and the
// option descriptions composed from them. Built on first use.
#pragma once

#include <map>
#include <string>

namespace admcli {

using TypeNames = std::map<wchar_t, std::wstring>;

const TypeNames& SmarkerObjectTypeNames();
const TypeNames& UserObjectTypeNames();

// start, then per code in order: "\n   '<code>' - <name>".
std::string JoinObjectTypes(const TypeNames& names, const std::string& start);
// The name of a marker object type, else "Unknown type <code>".
std::wstring GetObjectTypeName(wchar_t code);

const std::string& SmarkerObjectTypeHelp();
const std::string& SmarkerTrumpTypesHelp();
const std::string& UserObjectTypesHelp();
extern const char* const EsxOrVcUserHelp;
extern const char* const EsxOrVcPasswordHelp;
extern const char* const VcHostCredsHelp;
extern const wchar_t* const NoCategoriesText;

// The display text of an agent state; "Unknown" for a code the table lacks.
const std::wstring& AgentStatusText(int code);

}  // namespace admcli
