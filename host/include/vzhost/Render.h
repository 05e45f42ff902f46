// How vzhost shows the host records: deterministic text for people and JSON
// for scripts.
#pragma once

#include <pi/pi.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vzhost {

// "0x011a000000000005"
std::string HexID(unsigned long long id);
void AppendHexID(std::string& text, unsigned long long id);
// "20008 invalid object id"; a code without a name shows the number alone.
std::string ResultText(int code);
void AppendResultText(std::string& text, int code);
// "SATA adapter", "logical drive" ...; "kind 12345" for one we do not know.
std::string KindName(int kind);
// Text of a property value by its form ("2 [2..255/1]", "\"abc\"" ...).
std::string ValueText(const PI::CProperty& p);
// The text as valid UTF-8: bytes that are not become U+FFFD. Every text that
// goes into JSON passes through it, or the document would not serialise.
std::string JsonText(const std::string& s);
// A JSON value as text; never throws on a string that escaped JsonText.
std::string JsonDump(const nlohmann::json& j, int indent = -1);

nlohmann::json ResultJson(int code);
nlohmann::json PropertyJson(const PI::CProperty& p);
nlohmann::json OperationJson(const PI::COperation& op);
nlohmann::json EventJson(const PI::CEvent& e);
nlohmann::json ObjectJson(const PI::CObject& o, const std::string& name);

// One line per property / operation / event, indented. The Append forms
// add the same lines, each with its end of line, to `text`: a report is
// written in a few large pieces rather than a string per line.
void PropertyLines(const PI::CProperty& p, const std::string& indent, std::vector<std::string>& out);
void AppendPropertyLine(const PI::CProperty& p, const std::string& indent, std::string& text);
void OperationLines(const PI::COperation& op, const std::string& indent, std::vector<std::string>& out);
void AppendOperationLines(const PI::COperation& op, const std::string& indent, std::string& text);
std::string EventLine(const PI::CEvent& e);
void AppendEventLine(const PI::CEvent& e, const std::string& indent, std::string& text);

// The object tree: roots (objects without a known parent) first, children in
// their list order, each object once; names come from `names` (same order as
// `objects`, may be shorter). Every line of the Append form begins with
// `indent`.
void TreeLines(const std::vector<PI::CObject>& objects, const std::vector<std::string>& names,
               std::vector<std::string>& out);
void AppendTreeLines(const std::vector<PI::CObject>& objects, const std::vector<std::string>& names,
                     const std::string& indent, std::string& text);

}  // namespace vzhost
