#include "commands/CommandRegistry.h"

#include <algorithm>
#include <unordered_set>

#include "browse/FoldCase.h"
#include "common/Errors.h"
#include "common/Utf8Text.h"

namespace lumora {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Terms split at spaces, trimmed of white space, empty ones dropped; each folded for comparing.
std::vector<std::string> TermsOf(std::string_view query) {
    std::vector<std::string> terms;
    size_t i = 0;
    while (i <= query.size()) {
        size_t end = query.find(' ', i);
        if (end == std::string_view::npos) end = query.size();
        std::string_view term = query.substr(i, end - i);
        while (!term.empty() && IsBlank(term.front()))
            term.remove_prefix(1);
        while (!term.empty() && IsBlank(term.back()))
            term.remove_suffix(1);
        if (!term.empty()) terms.push_back(FoldCase(term));
        i = end + 1;
    }
    return terms;
}

}  // namespace

CommandRegistry::CommandPtr CommandRegistry::Add(Command command) {
    auto shared = std::make_shared<const Command>(std::move(command));
    std::string key = FoldCase(shared->Id);
    if (byId_.count(key) != 0) throw InvalidOperationError("Duplicate command id " + shared->Id);
    // Every binding is checked before anything is stored, the command's own list included, so
    // a refusal leaves no id or binding behind.
    std::unordered_set<KeyBinding> seen;
    for (const KeyBinding& binding : shared->Keys) {
        auto taken = byKey_.find(binding);
        if (taken != byKey_.end())
            throw InvalidOperationError(binding.Text() + " is bound to both " + taken->second->Id +
                                        " and " + shared->Id);
        if (!seen.insert(binding).second)
            throw InvalidOperationError(binding.Text() + " is bound to both " + shared->Id +
                                        " and " + shared->Id);
    }
    commands_.reserve(commands_.size() + 1);
    byId_.reserve(byId_.size() + 1);
    byKey_.reserve(byKey_.size() + shared->Keys.size());
    byId_.emplace(std::move(key), shared);
    for (const KeyBinding& binding : shared->Keys)
        byKey_.emplace(binding, shared);
    commands_.push_back(shared);
    return shared;
}

CommandRegistry::CommandPtr CommandRegistry::Find(std::string_view id) const {
    auto found = byId_.find(FoldCase(id));
    return found == byId_.end() ? nullptr : found->second;
}

void CommandRegistry::Run(const Command& command) {
    if (!command.IsEnabled()) return;
    if (command.Action) command.Action();
}

bool CommandRegistry::TryRunKey(const KeyBinding& binding) const {
    auto found = byKey_.find(binding);
    if (found == byKey_.end()) return false;
    // The map's reference keeps the command alive even if its action changes the registry.
    const CommandPtr command = found->second;
    Run(*command);
    return true;
}

std::vector<CommandRegistry::CommandPtr> CommandRegistry::Search(std::string_view query,
                                                                 int32_t limit) const {
    std::vector<CommandPtr> result;
    if (limit < 1) return result;
    const std::vector<std::string> terms = TermsOf(query);
    if (terms.empty()) {
        for (const CommandPtr& command : commands_) {
            if (static_cast<int32_t>(result.size()) >= limit) break;
            if (command->IsEnabled()) result.push_back(command);
        }
        return result;
    }

    struct Match {
        CommandPtr command;
        int64_t score;
        size_t titleUnits;
    };
    std::vector<Match> matches;
    for (const CommandPtr& command : commands_) {
        const std::string title = FoldCase(command->Title);
        const std::string keywords = FoldCase(command->Keywords);
        const std::string group = FoldCase(command->Group);
        int64_t score = 0;
        bool all = true;
        for (const std::string& term : terms) {
            const size_t at = title.find(term);
            if (at != std::string::npos) {
                score += (at == 0 || title[at - 1] == ' ') ? 100 : 60;
            } else if (keywords.find(term) != std::string::npos) {
                score += 40;
            } else if (group.find(term) != std::string::npos) {
                score += 20;
            } else {
                all = false;
                break;
            }
        }
        if (!all) continue;
        const size_t units = Utf16Length(command->Title);
        score -= static_cast<int64_t>(units / 8);
        if (!command->IsEnabled()) score -= 500;
        matches.push_back({command, score, units});
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.titleUnits < b.titleUnits;
    });
    const size_t count = std::min(matches.size(), static_cast<size_t>(limit));
    result.reserve(count);
    for (size_t i = 0; i < count; ++i)
        result.push_back(matches[i].command);
    return result;
}

}  // namespace lumora
