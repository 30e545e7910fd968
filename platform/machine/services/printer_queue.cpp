// SPDX-License-Identifier: MIT
/* The print system's queues: the default destination from `lpstat -d`, and
 * the state of a queue from `lpoptions -p`, whose one line holds the
 * queue's attributes as name=value words (a value quoted with ' or ", or
 * with backslashes, where it holds spaces).  Only the printer_process
 * helpers run the commands. */
#include "platform/machine/services/printer_queue.h"

#include <map>
#include <string_view>
#include <vector>

#include "platform/machine/services/printer_process.h"

namespace {

constexpr size_t queue_name_max = 127;
constexpr int state_stopped = 5;

/* The name=value words of an lpoptions line; a word without '=' gets an
 * empty value. */
std::map<std::string, std::string> option_words(std::string_view line) {
    std::map<std::string, std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
        std::string word;
        char quote = 0;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) word += line[++i];
            else if (quote != 0 && c == quote) quote = 0;
            else if (quote == 0 && (c == '\'' || c == '"')) quote = c;
            else if (quote == 0 && (c == ' ' || c == '\t' || c == '\n')) break;
            else word += c;
        }
        if (word.empty()) continue;
        size_t eq = word.find('=');
        words[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
    }
    return words;
}

/* A state reason that means the queue's jobs would only wait: the device
 * is off line, or in error (out of paper, jammed, not answering). */
bool reason_stops_jobs(std::string_view reason) {
    const std::string_view error = "-error";
    if (reason == "offline-report") return true;
    return reason.size() > error.size() && reason.substr(reason.size() - error.size()) == error;
}

}  // namespace

std::string find_default_queue(int limit_ms) {
    std::string text;
    if (!command_output({"lpstat", "-d"}, limit_ms, &text)) return {};
    const std::string label = "system default destination: ";
    size_t at = text.find(label);
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return {};
    std::string name = text.substr(at + label.size());
    name = name.substr(0, name.find('\n'));
    if (name.empty() || name.size() > queue_name_max || name[0] == '-') return {};
    for (char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return {};
    return name;
}

bool queue_takes_jobs(const std::string& queue, int limit_ms) {
    std::string text;
    if (!command_output({"lpoptions", "-p", queue}, limit_ms, &text)) return false;
    std::map<std::string, std::string> words = option_words(text);
    if (words.empty()) return false;
    if (words["printer-state"] == std::to_string(state_stopped)) return false;
    if (words["printer-is-accepting-jobs"] == "false") return false;
    std::string_view reasons = words["printer-state-reasons"];
    while (!reasons.empty()) {
        size_t comma = reasons.find(',');
        if (reason_stops_jobs(reasons.substr(0, comma))) return false;
        reasons = comma == std::string_view::npos ? std::string_view{} : reasons.substr(comma + 1);
    }
    return true;
}
