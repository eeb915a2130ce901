#include "parse_errors.h"

#include <vector>

namespace quno::cli {

namespace {

// The commands chosen, outermost first, and the words the parse left over.
const CLI::App* deepestChosen(const CLI::App& app) {
    const CLI::App* at = &app;
    for (;;) {
        const auto chosen = at->get_subcommands();
        if (chosen.empty()) return at;
        at = chosen.front();
    }
}

std::string commandPath(const CLI::App* command) {
    std::vector<std::string> names;
    for (const CLI::App* at = command; at != nullptr && at->get_parent() != nullptr;
         at = at->get_parent())
        names.push_back(at->get_name());
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) path += ' ';
        path += *name;
    }
    return path;
}

std::string commandList(const CLI::App* command) {
    std::string list;
    for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; })) {
        if (!list.empty()) list += ", ";
        list += sub->get_name();
    }
    return list;
}

std::string firstWord(const std::vector<std::string>& words) {
    for (const std::string& word : words)
        if (!word.empty() && word[0] != '-') return word;
    return "";
}

}  // namespace

std::string parseErrorText(const CLI::App& app, const CLI::ParseError& error) {
    const CLI::App* command = deepestChosen(app);
    const bool hasCommands =
        !command->get_subcommands([](const CLI::App*) { return true; }).empty();
    const bool missingOrUnknown = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
                                  dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
    if (hasCommands && missingOrUnknown && command->get_subcommands().empty()) {
        const std::string path = commandPath(command);
        const std::string word = firstWord(app.remaining(true));
        if (!word.empty())
            return "unknown " + (path.empty() ? std::string() : path + " ") + "command '" + word +
                   "'" + (path.empty() ? "" : " (" + commandList(command) + ")");
        return (path.empty() ? std::string("a command") : path + " needs a command") +
               (path.empty() ? " is required: " : ": ") + commandList(command);
    }
    return error.what();
}

void showCommonOptionsInEveryHelp(CLI::App& app) {
    std::string text = "Common options (before or after the command):\n";
    for (const CLI::Option* option : app.get_options()) {
        const std::string group = option->get_group();
        if (group.rfind("Simulated", 0) == 0 || option->get_name() == "--help") continue;
        std::string name = option->get_name(false, true);
        if (!option->get_option_text().empty()) name += " " + option->get_option_text();
        char line[256];
        std::snprintf(line, sizeof line, "  %-22s %s\n", name.c_str(),
                      option->get_description().c_str());
        text += line;
    }
    text += "  --sim-*                the simulated instrument's knobs (see quno --help)\n";
    std::vector<CLI::App*> pending = app.get_subcommands([](const CLI::App*) { return true; });
    while (!pending.empty()) {
        CLI::App* command = pending.back();
        pending.pop_back();
        command->footer(text);
        for (CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; }))
            pending.push_back(sub);
    }
}

}  // namespace quno::cli
