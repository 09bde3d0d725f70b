// quorvax-scores: the score table server, and its keeper's commands. SIGTERM and SIGINT are
// taken by one thread of their own, which stops the server; the requests in flight are
// answered before it exits 0.
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <thread>

#include "scores/keeper.h"
#include "scores/options.h"
#include "scores/server.h"

int main(int argc, char** argv) {
    const quorvax::scores::Options options =
        quorvax::scores::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    using Action = quorvax::scores::Options::Action;
    if (options.action == Action::List || options.action == Action::Remove ||
        options.action == Action::Rename || options.action == Action::Release ||
        options.action == Action::NewKey)
        return quorvax::scores::run_keeper(options, std::cout, std::cerr);
    if (options.action != Action::Serve) {
        (options.action == Action::Fail ? std::cerr : std::cout) << options.text;
        return options.exit_status();
    }
    // Blocked here, before any thread starts, so that every thread inherits the mask and only
    // the waiter below receives them.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    signal(SIGPIPE, SIG_IGN);

    quorvax::scores::Server server(options.settings);
    std::thread([&server, stopping] {
        int sig = 0;
        sigwait(&stopping, &sig);
        server.stop();
    }).detach();
    return server.run(std::cout, std::cerr);
}
