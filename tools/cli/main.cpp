// ovimar: the command-line host of libovimar. Parses the command line,
// hands it to one subcommand and exits with its status (0 passed, 1 a gate
// failed, 2 error).
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "pair/output.h"

namespace {

const char kRootFooter[] =
    "Inputs may be JPEG, PNG, BMP, GIF, PSD, PIC, PNM, HDR or TGA; - reads standard input.\n"
    "The first image's size is the canvas: a second image of another size is resized to it\n"
    "for the pixel comparison (with a warning on standard error); compare and batch fail on a\n"
    "size change unless --allow-size-change.\n"
    "\n"
    "Exit status: 0 every gate passed, 1 a gate failed (each failure is named on standard\n"
    "error), 2 error (bad arguments, unreadable input, unwritable output).\n"
    "\n"
    "batch exits 1 when an item failed or is an error. See ovimar COMMAND --help and man ovimar.";

// The first option in a subcommand's arguments that it does not know.
std::string unknown_option(const CLI::App *cmd, const std::vector<std::string> &args) {
    for (const std::string &arg : args) {
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-') continue;
        if (arg[1] != '-' && (arg[1] == '.' || (arg[1] >= '0' && arg[1] <= '9'))) continue;  // a negative number
        std::string name = arg.substr(0, arg.find('='));
        bool known = false;
        for (const CLI::Option *opt : cmd->get_options())
            known = known || opt->check_name(name);
        if (!known) return name;
    }
    return "";
}

// An option that takes a value (a path or a number) never takes the next
// word as its value when that word begins with "--": in "--diff
// --diff-on-failure" the value is missing, it is not a file named
// "--diff-on-failure". A value of that spelling can still be given as
// --diff=--name, or as ./--name for a path. Returns the message, or "".
std::string swallowed_option(const CLI::App *cmd, const std::vector<std::string> &args) {
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-' || arg.find('=') != std::string::npos) continue;
        // "-j4" carries its value; only "-j" and "--name" take the next word.
        if (arg[1] != '-' && arg.size() != 2) continue;
        const CLI::Option *takes_value = nullptr;
        for (const CLI::Option *opt : cmd->get_options())
            if (!opt->get_positional() && opt->get_expected_min() > 0 && opt->check_name(arg)) takes_value = opt;
        if (!takes_value) continue;
        if (i + 1 == args.size()) return arg + " needs a value";
        const std::string &next = args[i + 1];
        if (next.size() >= 2 && next[0] == '-' && next[1] == '-') {
            std::string type = takes_value->get_type_name();
            bool path = type == "OUT" || type == "DIR" || type == "FILE";
            return arg + " needs a value: '" + next + "' is an option, not its value" +
                   (path ? " (a path that begins with '-' can be given as ./" + next + ")" : "");
        }
        i++;
    }
    return "";
}

// A flag given as "--name=" with nothing after the '=': CLI11 would read
// it as the bare flag (--update= as --update=all), so it is refused. Returns
// the message, or "".
std::string empty_flag_value(const CLI::App *cmd, const std::vector<std::string> &args) {
    for (const std::string &arg : args) {
        if (arg == "--") break;
        if (arg.size() < 4 || arg.compare(0, 2, "--") != 0 || arg.back() != '=') continue;
        const std::string name = arg.substr(0, arg.size() - 1);
        for (const CLI::Option *opt : cmd->get_options())
            if (!opt->get_positional() && opt->get_expected_min() == 0 && opt->check_name(name))
                return name + ": nothing is given after '=' (give the flag alone, or a value after '=')";
    }
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    // Past a file size limit (ulimit -f), a write fails with EFBIG and is
    // reported with the file's name, instead of the signal ending the
    // process with no word. The batch's workers inherit this.
    signal(SIGXFSZ, SIG_IGN);
    try {
        CLI::App app{"ovimar compares two raster images, or two trees of them, pixel by pixel and perceptually."};
        app.name("ovimar");
        app.set_version_flag("--version", "ovimar " OVIMAR_VERSION, "Print the version and exit");
        app.require_subcommand(1);
        app.footer(kRootFooter);
        std::vector<command> commands = {
            add_compare_command(app),    add_similarity_command(app), add_stats_command(app),
            add_diff_command(app),       add_perceptual_command(app), add_batch_command(app),
            add_merge_reports_command(app), add_approve_command(app),
        };

        std::vector<std::string> args(argv + 1, argv + argc);
        // --json anywhere (before a "--") asks for errors as JSON too, also
        // for an argument that comes before it.
        for (const std::string &arg : args) {
            if (arg == "--") break;
            if (arg == "--json") set_json_errors(true);
        }
        if (args.empty()) return print_usage_error("no command given", "");
        const CLI::App *chosen = nullptr;
        if (args[0].empty() || args[0][0] != '-') {
            for (const command &c : commands)
                if (c.app->get_name() == args[0]) chosen = c.app;
            if (!chosen) return print_usage_error("unknown command '" + args[0] + "'", "");
        } else if (args[0] != "-h" && args[0] != "--help" && args[0] != "--version") {
            return print_usage_error("unknown option " + args[0].substr(0, args[0].find('=')), "");
        }
        if (chosen) {
            std::string swallowed = swallowed_option(chosen, std::vector<std::string>(args.begin() + 1, args.end()));
            if (!swallowed.empty()) return print_usage_error(swallowed, chosen->get_name());
            std::string empty = empty_flag_value(chosen, std::vector<std::string>(args.begin() + 1, args.end()));
            if (!empty.empty()) return print_usage_error(empty, chosen->get_name());
        }
        try {
            app.parse(argc, argv);
        } catch (const CLI::Success &e) {
            return app.exit(e);  // --help or --version, on standard output
        } catch (const CLI::ParseError &e) {
            std::string command_name = chosen ? chosen->get_name() : "";
            std::string message = e.what();
            if (chosen) {
                std::string unknown = unknown_option(chosen, std::vector<std::string>(args.begin() + 1, args.end()));
                if (!unknown.empty()) message = "unknown option '" + unknown + "' for " + command_name;
            }
            return print_usage_error(message, command_name);
        }
        for (const command &c : commands)
            if (c.app->parsed()) return c.run();
        return print_usage_error("no command given", "");
    } catch (const std::exception &e) {
        return print_error(e.what());
    }
}
