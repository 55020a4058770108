#include "startup/cli.h"
#include "app/run.h"

int main(int argc, char** argv) {
    corvane::CliArgs args = corvane::parse_process_command_line(argc, argv);
    corvane::run(std::move(args), argc, argv);
}
