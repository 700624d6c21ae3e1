// The command line: six options, Unix style without abbreviations; unknown options and
// stray words are skipped, and a command line that fails to parse is ignored as a whole.
#include "platform/desktop.h"
#include "startup/Session.h"
#include "startup/SessionSettings.h"

#include <boost/program_options.hpp>

namespace po = boost::program_options;

namespace {

// Long and short options, adjacent and next values, grouped short switches; no guessing of
// abbreviated long names.
constexpr int kOptionStyle = po::command_line_style::unix_style ^ po::command_line_style::allow_guessing;

// The block is opened by its narrow name, which the system reads in the ANSI code page. A name
// that code page cannot hold exactly is left empty rather than let a best-fit conversion open
// some other block.
std::string mapping_name(const std::wstring& name) { return platform::to_ansi_exact(name).value_or(std::string()); }

// "give_up SECONDS": a value that is not whole seconds still means nobody watches, so it gives
// up after the default silence rather than never.
SilenceLimit::Ms silence_limit(const std::wstring& value)
{
    std::string digits;
    for (wchar_t c : value)
        digits += c >= L'0' && c <= L'9' ? static_cast<char>(c) : '?';
    return parse_silence_seconds(digits).value_or(SilenceLimit::kUnattendedDefault);
}

}  // namespace

void apply_command_line(const std::vector<std::wstring>& arguments)
{
    if (arguments.size() < 2)
        return;
    bool test_gui = false;
    po::options_description options("Allowed options");
    options.add_options()("autostart,a", "autostart")("dis_res,d", "disable reset")(
        "sh_name,s", po::wvalue<std::wstring>(), "name shared data")("test_gui", po::bool_switch(&test_gui),
                                                                     "test gui ohne work transport")(
        "log,l", po::wvalue<std::wstring>(), "exchange trace file")("outcome", po::wvalue<std::wstring>(),
                                                                    "file for the outcome line")(
        "give_up", po::wvalue<std::wstring>(), "unattended: give up after SECONDS without an answer");
    const std::vector<std::wstring> words(arguments.begin() + 1, arguments.end());
    try {
        po::variables_map values;
        po::store(po::wcommand_line_parser(words).options(options).style(kOptionStyle).allow_unregistered().run(),
                  values);
        po::notify(values);
        SessionSettings& settings = session_settings();
        settings.test_gui = test_gui;
        if (values.count("autostart"))
            settings.autostart = true;
        if (values.count("dis_res"))
            settings.reset_enabled = false;
        if (values.count("sh_name"))
            settings.shared_name = mapping_name(values["sh_name"].as<std::wstring>());
        if (values.count("log"))
            settings.log_path = values["log"].as<std::wstring>();
        if (values.count("give_up")) {
            settings.unattended = true;
            settings.silence_limit = silence_limit(values["give_up"].as<std::wstring>());
        }
        if (values.count("outcome"))
            settings.outcome_path = values["outcome"].as<std::wstring>();
    } catch (...) {
        // A bad command line changes nothing; without a block name the image load then fails
        // and the user sees why.
    }
}
