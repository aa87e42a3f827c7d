/*
 * Turns a tool's words into filled options or into one answer with an exit status. A tool first
 * prepares its app, then binds its options with the validators here, and then calls
 * answerToolCommandLine, which parses through readToolCommandLine and prints the outcome.
 * Validators and parse errors both end as a refusal text, so printing and the choice of status
 * happen in one place. The number readers leave their output untouched on failure.
 */
#include "tools/common/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>

namespace {

// For example, an empty word where a file name was wanted gives: expected a file name, got "".
std::string refusalOf(const std::string& expected, const std::string& word)
{
    return "expected " + expected + ", got \"" + word + "\"";
}

// CLI11 says "--beams: 1 required N missing" when an option ends the line
// (a word after it, even "--rate", is its value); people read "--beams needs
// a value" faster.
std::string plainMissingValue(const std::string& message)
{
    // Static, so the expression is compiled once. It takes the option's name from the front:
    // "--beams: 1 required N missing" becomes "--beams needs a value". A message of another form
    // passes through unchanged.
    static const std::regex missing(R"(^(-\S+): \d+ required .* missing$)");
    std::smatch match;
    if (std::regex_match(message, match, missing)) return match[1].str() + " needs a value";
    return message;
}

// The first word CLI11 could not place, as the refusal names it.
std::string extraWordRefusal(const std::string& word)
{
    // A lone "-" counts as an argument, not an option. The value is cut off at the equals sign, so
    // "--rat=5" is reported as "--rat"; without one, find returns npos and substr keeps the whole
    // word.
    if (word.size() > 1 && word[0] == '-') return "unknown option \"" + word.substr(0, word.find('=')) + "\"";
    return "unexpected argument \"" + word + "\"";
}

}  // namespace

void prepareToolCommandLine(CLI::App& app, const std::string& summary, const std::string& exitStatuses,
                            const std::string& notes)
{
    app.description(summary);
    app.set_help_flag("-h,--help", "print this help and exit");
    // The name is read here, so app must have been given it already. FANVIEW_VERSION has to be a
    // string literal, since it is joined to the blank before it at compile time.
    app.set_version_flag("--version", app.get_name() + " " FANVIEW_VERSION, "print the version and exit");
    // Unknown words are collected, not thrown, so that the refusal names the first.
    app.allow_extras();
    app.footer(notes + (notes.empty() ? "" : "\n") + "Exit status:\n" + exitStatuses + "  2  a bad command line: an unknown option, a missing or bad value\n");
}

bool readWholeNumber(const std::string& word, uint64_t low, uint64_t high, uint64_t& value)
{
    const char* end = word.data() + word.size();
    if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    uint64_t parsed = 0;
    const std::from_chars_result read = std::from_chars(word.data(), end, parsed);
    // Catches what the digit check lets through: 18446744073709551616 is all digits but one too
    // large for 64 bits, and from_chars reports it as out of range.
    if (read.ec != std::errc() || read.ptr != end || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool readRealNumber(const std::string& word, double& value)
{
    double parsed = 0;
    // A leading blank is refused before the conversion sees the word, because number conversions
    // of the strtod kind skip it.
    if (word.empty() || std::isspace(static_cast<unsigned char>(word[0]))) return false;
    // The conversion may read words such as "inf" and "nan" as numbers; isfinite turns them away.
    if (!CLI::detail::lexical_cast(word, parsed) || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

CLI::Validator wholeNumberIn(uint64_t low, uint64_t high, const std::string& expected)
{
    // The word is rewritten as CLI11 is to read it back: its own conversion
    // takes "010" for octal.
    return CLI::Validator(
        [low, high, expected](std::string& word) {
            // To CLI11 an empty string from a validator means accepted, and other text is the
            // reason for the refusal.
            uint64_t value = 0;
            if (!readWholeNumber(word, low, high, value)) return refusalOf(expected, word);
            word = std::to_string(value);
            return std::string();
        },
        "", "whole number");
}

CLI::Validator realNumberWhere(const std::function<bool(double)>& accepts, const std::string& expected)
{
    return CLI::Validator(
        [accepts, expected](std::string& word) {
            // accepts is called with a number that was read and is finite, so a predicate needs no
            // check for NaN.
            double value = 0;
            return readRealNumber(word, value) && accepts(value) ? std::string() : refusalOf(expected, word);
        },
        "", "number");
}

CLI::Validator wordWhere(const std::function<bool(const std::string&)>& accepts, const std::string& expected)
{
    return CLI::Validator(
        [accepts, expected](std::string& word) { return accepts(word) ? std::string() : refusalOf(expected, word); },
        "", "word");
}

CommandLineReading readToolCommandLine(CLI::App& app, const std::vector<std::string>& words)
{
    std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 takes them last word first
    // The order of the handlers matters: help, version and argument mismatch are all kinds of
    // ParseError, and that handler placed first would turn a request for help into a refusal.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return {CommandLineOutcome::help, app.help()};
    } catch (const CLI::CallForVersion& version) {
        // Shares the help outcome, since both print their text on standard output and exit with 0.
        return {CommandLineOutcome::help, std::string(version.what()) + "\n"};
    } catch (const CLI::ArgumentMismatch& error) {
        return {CommandLineOutcome::refused, plainMissingValue(error.what())};
    } catch (const CLI::ParseError& error) {
        return {CommandLineOutcome::refused, error.what()};
    }
    // Reached after a parse without errors, so a missing or bad value is reported ahead of an
    // unknown word.
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) return {CommandLineOutcome::refused, extraWordRefusal(extras.front())};
    return {};
}

int answerToolCommandLine(CLI::App& app, int argc, char** argv)
{
    return answerToolCommandLine(app, readToolCommandLine(app, std::vector<std::string>(argv + 1, argv + argc)));
}

int answerToolCommandLine(const CLI::App& app, const CommandLineReading& reading)
{
    switch (reading.outcome) {
    case CommandLineOutcome::run:
        return -1;
    case CommandLineOutcome::help:
        std::cout << reading.text << std::flush;
        return 0;
    case CommandLineOutcome::refused:
        break;
    }
    // A refusal goes to standard error, which keeps it out of output that is piped or redirected.
    const std::string& name = app.get_name();
    std::cerr << name << ": " << reading.text << "\n"
              << CLI::Formatter().make_usage(&app, name) << "Try '" << name << " --help' for more.\n";
    return kExitBadCommandLine;
}
