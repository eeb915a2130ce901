/*
 * Turns a CLI11 parse failure into one line and shapes the help output. parseErrorText finds the
 * deepest command the parse reached, then tries an unknown option, an unknown command and a
 * missing command in that order, and otherwise rewords CLI11's own message. The help side is
 * separate: a formatter that changes how options are shown, and a footer of common options. That
 * footer reaches just the commands that exist when it is set, so it has to come after they are
 * added.
 */
#include "parse_errors.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace quno::cli {

namespace {

// The commands chosen, outermost first, and the words the parse left over.
const CLI::App* deepestChosen(const CLI::App& app) {
    // Without a filter, get_subcommands() gives the commands the parse chose; with a filter that
    // accepts everything, as used below, it gives all that are defined. Where several were chosen
    // at one level, the first is followed.
    const CLI::App* at = &app;
    for (;;) {
        const auto chosen = at->get_subcommands();
        if (chosen.empty()) return at;
        at = chosen.front();
    }
}

// Climbs from the command to the root and reverses the names. The root has no parent and is left
// out, so an empty path means that no command was chosen.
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

// An empty answer tells parseErrorText that no command word was given at all, which selects the
// "needs a command" message.
std::string firstWord(const std::vector<std::string>& words) {
    for (const std::string& word : words)
        if (!word.empty() && word[0] != '-') return word;
    return "";
}

}  // namespace

namespace {

// How many single-letter edits turn `a` into `b`.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the edit-distance table is enough: after pass i, row[j] is the distance from the
    // first i letters of `a` to the first j of `b`. "inof" to "info" gives 2, since a swap of
    // neighbours costs two edits.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which the loop is about to overwrite but still
        // needs for the substitution case.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// " (did you mean 'info'?)" for a word close to one of `command`'s subcommands.
std::string didYouMean(const CLI::App* command, const std::string& word) {
    std::string best;
    // The comparison below is strict, so 3 itself is refused and a tie keeps the command listed
    // first. "erase" is three substitutions away from "write" and gets no suggestion.
    std::size_t bestDistance = 3;  // more than two edits away: no guess
    for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; })) {
        const std::size_t distance = editDistance(word, sub->get_name());
        if (distance < bestDistance) {
            bestDistance = distance;
            best = sub->get_name();
        }
    }
    return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

// CLI11's own sentences, said in the tool's words.
std::string toolWords(const std::string& text) {
    // Applied in order, each to its first occurrence, so several can reshape one sentence: "V: At
    // Most 4 required but received 6" becomes "V: takes at most 4 values, not 6". Text that
    // matches no phrase passes through unchanged.
    static const std::pair<const char*, const char*> kPhrases[] = {
        {"The following arguments were not expected: ", "unexpected arguments: "},
        {"The following argument was not expected: ", "unexpected argument: "},
        {"At Most ", "takes at most "},
        {"At Least ", "takes at least "},
        {" required but received ", " values, not "},
        {"1 required INT missing", "needs a value"},
        {"1 required UINT missing", "needs a value"},
        {"1 required TEXT missing", "needs a value"},
        {" is required", " is missing"},
    };
    std::string out = text;
    for (const auto& [from, to] : kPhrases) {
        const std::size_t at = out.find(from);
        if (at != std::string::npos) out.replace(at, std::strlen(from), to);
    }
    return out;
}

}  // namespace

std::string parseErrorText(const CLI::App& app, const CLI::ParseError& error) {
    const CLI::App* command = deepestChosen(app);
    const bool hasCommands =
        !command->get_subcommands([](const CLI::App*) { return true; }).empty();
    const bool missingOrUnknown = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
                                  dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
    // Asks for the words left over in the chosen subcommands too, not just at the top level. A
    // lone "-" is too short to count as an option below.
    const std::vector<std::string> left = app.remaining(true);
    // An option nobody knows is named as such, wherever it stood.
    for (const std::string& word : left)
        if (word.size() > 1 && word[0] == '-' && missingOrUnknown)
            return "unknown option '" + word + "' (quno --help lists them)";
    if (hasCommands && missingOrUnknown && command->get_subcommands().empty()) {
        // With an empty path the message leaves out the list of commands and relies on the
        // suggestion alone; below a command, the list follows.
        const std::string path = commandPath(command);
        const std::string word = firstWord(left);
        if (!word.empty())
            return "unknown " + (path.empty() ? std::string() : path + " ") + "command '" + word +
                   "'" + didYouMean(command, word) +
                   (path.empty() ? "" : " (" + commandList(command) + ")");
        return (path.empty() ? std::string("a command") : path + " needs a command") +
               (path.empty() ? " is required: " : ": ") + commandList(command);
    }
    return toolWords(error.what());
}

namespace {

class ToolFormatter final : public CLI::Formatter {
public:
    // The positional's own text is returned bare, without the brackets CLI11 puts around an
    // optional argument, so that text has to show by itself which values may be left out.
    std::string make_option_usage(const CLI::Option* option) const override {
        if (option->get_positional() && !option->get_option_text().empty())
            return option->get_option_text();
        return CLI::Formatter::make_option_usage(option);
    }

    std::string make_option_opts(const CLI::Option* option) const override {
        std::string text = CLI::Formatter::make_option_opts(option);
        // CLI11 drops the mark where a value text is given.
        if (option->get_required() && !option->get_option_text().empty()) text += " (required)";
        return text;
    }
};

}  // namespace

void useToolFormatter(CLI::App& app) { app.formatter(std::make_shared<ToolFormatter>()); }

void showCommonOptionsInEveryHelp(CLI::App& app) {
    std::string text = "Common options (before or after the command):\n";
    for (const CLI::Option* option : app.get_options()) {
        const std::string group = option->get_group();
        // The rfind at position 0 is a starts-with test, so every group whose name begins with
        // "Simulated" is skipped; the single --sim-* line added after the loop covers them.
        if (group.rfind("Simulated", 0) == 0 || option->get_name() == "--help") continue;
        // Asks for all spellings of the option, joined by commas, rather than just one.
        std::string name = option->get_name(false, true);
        if (!option->get_option_text().empty()) name += " " + option->get_option_text();
        char line[256];
        std::snprintf(line, sizeof line, "  %-22s %s\n", name.c_str(),
                      option->get_description().c_str());
        text += line;
    }
    text += "  --sim-*                the simulated instrument's knobs (see quno --help)\n";
    // Walks the whole command tree with an explicit stack, so nested commands get the footer as
    // well. `app` itself is not on the stack and keeps its own help.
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
