/*
 * Runs one keeper command against the database and turns its outcome into an exit status and a
 * line of text. For Rename, Release and NewKey the given name goes through check_name first, so a
 * name that cannot be one ends the run with 2 before the database is opened. The store is then
 * opened, the command makes its one change or prints its listing, and any StoreError thrown on the
 * way becomes status 1 with its message on err. Reports for people go to out and failures to err,
 * each line prefixed with the program's name.
 */
#include "scores/keeper.h"

#include "scores/names.h"
#include "scores/secret.h"
#include "scores/store.h"

namespace quorvax::scores {

int run_keeper(const Options& options, std::ostream& out, std::ostream& err) {
    const std::string program = "quorvax-scores: ";
    NameCheck name;
    // Only these three commands take a name; the checked name's `key` is what the store is asked
    // by below (rename, held_name, release_name, rekey_name), so any spelling that check_name maps
    // to the same key reaches the same held name.
    if (options.action == Options::Action::Rename || options.action == Options::Action::Release ||
        options.action == Options::Action::NewKey) {
        name = check_name(options.name);
        if (!name.ok) {
            // The wording depends on the command: Rename names the new name it cannot take,
            // Release and NewKey the name that does not exist.
            err << program << (options.action == Options::Action::Rename ? "cannot rename to '" : "no name '")
                << options.name << "': " << name.error << '\n';
            return 2;
        }
    }
    try {
        Store store(options.settings.database);
        // The text that names the entry in every message below, e.g. "game 42" for id 42.
        const std::string entry = "game " + std::to_string(options.id);
        switch (options.action) {
            case Options::Action::List: {
                // Best first, a page at a time, so that a big table is never all in memory.
                const std::int64_t page = 500;
                // Stops at the first page shorter than 500; e.g. 1000 entries are read at offsets
                // 0 and 500, then offset 1000 yields an empty page that ends the loop.
                for (std::int64_t offset = 0;; offset += page) {
                    const std::vector<Entry> entries = store.top(page, offset, std::nullopt);
                    for (const Entry& e : entries)
                        out << e.id << '\t' << e.score << '\t' << e.stage << '\t' << e.length_ms
                            << '\t' << e.seed << '\t' << e.received << '\t' << e.name << '\n';
                    if (static_cast<std::int64_t>(entries.size()) < page) break;
                }
                out.flush();
                // The stream's state after the flush turns a failed write (a closed pipe, a full
                // disk) into status 1.
                return out ? 0 : 1;
            }
            case Options::Action::Remove: {
                // The entry is read before it is removed so the message can show its name and
                // score; if the entry is found but remove reports false, the same "there is no"
                // message and status 1 follow.
                const auto e = store.get(options.id);
                if (!e || !store.remove(options.id)) {
                    err << program << "there is no " << entry << '\n';
                    return 1;
                }
                out << program << "removed " << entry << " (" << e->name << ", " << e->score << ")\n";
                return 0;
            }
            case Options::Action::Rename: {
                // The entry takes the name as check_name kept it, with its key; name_taken carries
                // in renamed.name the spelling the table holds for that key, which the error
                // shows.
                const Store::Renamed renamed = store.rename(options.id, name.name, name.key);
                if (renamed.outcome == Store::Renamed::Outcome::no_entry) {
                    err << program << "there is no " << entry << '\n';
                    return 1;
                }
                if (renamed.outcome == Store::Renamed::Outcome::name_taken) {
                    err << program << "cannot rename " << entry << " to " << name.name
                        << ": the table holds that name as " << renamed.name << '\n';
                    return 1;
                }
                out << program << "renamed " << entry << " to " << name.name << '\n';
                return 0;
            }
            case Options::Action::Release:
            case Options::Action::NewKey: {
                // Looked up by the key, so the messages print the spelling the table holds
                // (held->name), which may differ from what was typed.
                const auto held = store.held_name(name.key);
                if (!held) {
                    err << program << "the table holds no name like " << name.name << '\n';
                    return 1;
                }
                if (options.action == Options::Action::Release) {
                    store.release_name(name.key);
                    // `claimed` tells whether a key held the name, which decides which of the two
                    // messages follows the released name.
                    out << program << "released " << held->name
                        << (held->claimed ? ": its next game claims it\n" : " (nobody held it)\n");
                    return 0;
                }
                // Printed this once: the table keeps only its hash.
                const std::string key = new_key();
                // The hash of the new key replaces the name's key hash through rekey_name; the
                // plain key exists only in this process and on out.
                store.rekey_name(name.key, key_hash(key));
                out << program << "the new key of " << held->name << " (shown once): " << key << '\n';
                return 0;
            }
            default:
                // An action the keeper does not run ends with 2.
                return 2;
        }
    } catch (const StoreError& e) {
        err << program << e.what() << '\n';
        return 1;
    }
}

}  // namespace quorvax::scores
