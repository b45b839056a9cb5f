// selvane: runs the Selvane filter on image files from the command line.

#include <iostream>

#include <CLI/CLI.hpp>

#include "app/demo_command.h"

int main(int argc, char** argv) {
    CLI::App app{"Selvane: selects a region of a rendered frame and tags or recolours it."};
    app.require_subcommand(1);

    DemoOptions demo;
    CLI::App* demoCommand =
        app.add_subcommand("demo", "Run the filter on a built-in sample frame and write "
                                   "before, after and mask pictures.");
    demoCommand->add_option("--out", demo.outDir, "Folder for the pictures")
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }

    if (demoCommand->parsed()) return RunDemo(demo, std::cout, std::cerr);
    return 2;
}
