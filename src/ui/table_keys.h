// A name's key at a score table, as the player keeps it for the window. The table hands the
// key out once, to the game that claims the name; every later live game under that name sends
// it. The window finds it in QUORVAX_TABLE_KEY (the key for this run's table and name), else in
// the key file, $XDG_CONFIG_HOME/quorvax/table-keys (~/.config/quorvax/table-keys), one line a
// table and name:
//
//     # TABLE NAME KEY
//     https://scores.example.org/quorvax/ Ada Lovelace 0123…cdef
//
// the table's address, the name (spaces and all) and the key, 64 hex digits; '#' starts a
// comment line. Like ssh with a private key, the window refuses the file when anyone but its
// owner may read or write it (mode 0600 is right), or when it is not the user's. A key is never
// quoted in a message.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace quorvax {

// The environment variable that holds this run's key.
inline constexpr char table_key_variable[] = "QUORVAX_TABLE_KEY";

// The key file's path: $XDG_CONFIG_HOME/quorvax/table-keys, or ~/.config/quorvax/table-keys
// when XDG_CONFIG_HOME is unset or not absolute; empty when there is no home either.
QString table_key_file();

// A key as the table gives it: 64 hex digits (lower-cased here), else empty.
QByteArray well_formed_key(const QByteArray& text);

struct TableKey {
    QByteArray key;  // empty: none kept for this table and name
    QString from;    // where it was found, in the player's words ("QUORVAX_TABLE_KEY", the file)
    QString error;   // the key file or the variable cannot be used: why (never the key)
};

// The key kept for name at table: the variable's when it is set, else the file's line whose
// table and name are these (the table's address compared without a trailing '/', a default
// port or case in scheme and host; the name exactly, after Unicode composition). No file, or
// no line for them: no key and no error.
TableKey find_table_key(const QUrl& table, const QString& name);

// Keeps key for name at table in the key file, making its folder (0700) and the file (0600)
// when there is none. An existing file is only added to, and only when it holds no key for
// that table and name: a key kept is never replaced. Empty when kept, else why not.
QString keep_table_key(const QUrl& table, const QString& name, const QByteArray& key);

// The line the key file holds for key, as keep_table_key writes it.
QString table_key_line(const QUrl& table, const QString& name, const QByteArray& key);

}  // namespace quorvax
