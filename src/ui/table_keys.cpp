/*
 * Finds and keeps a player's key for a score table. A lookup takes QUORVAX_TABLE_KEY when it is
 * non-empty; otherwise read_file and read_open read the whole key file and line_for matches a row.
 * The file is refused unless it is a regular file, owned by the effective user, has no group or
 * other permission bits, and is at most most_file_bytes long. table_text and same_name put
 * addresses and names in one form, both when rows are parsed and when table_key_line writes one,
 * so a kept key is found again. keep_table_key either creates the file with O_EXCL or appends to
 * an existing one after the same checks and a search for a duplicate.
 */
#include "ui/table_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvax {

namespace {

// Checked against fstat's size before reading and again while reading, because the file can grow
// between the two.
constexpr qint64 most_file_bytes = 1 << 20;  // far more than any player's keys

// The address as lines are matched: no trailing '/', no default port, no query or fragment.
QString table_text(const QUrl& table) {
    QUrl url = table.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo |
                              QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    const int fallback = url.scheme().toLower() == QStringLiteral("https") ? 443 : 80;
    if (url.port() == fallback) url.setPort(-1);
    QString text = url.toString(QUrl::FullyEncoded);
    while (text.endsWith(u'/')) text.chop(1);
    return text;
}

// A decomposed "é" (e plus a combining accent) matches the precomposed one, and outer spaces never
// count.
QString same_name(const QString& name) { return name.trimmed().normalized(QString::NormalizationForm_C); }

QString errno_words(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// One parsed row, already in the forms that line_for compares.
struct Line {
    QString table;
    QString name;
    QByteArray key;
};

// A non-empty error means lines must not be used; exists stays false when the file could not be
// opened.
struct Read {
    std::vector<Line> lines;
    bool exists = false;
    QString error;
};

// The open key file fd, checked and read whole.
Read read_open(int fd, const QString& path) {
    // Reads from the descriptor's current offset, the start after a fresh open; keep_table_key
    // relies on this to check the file it appends to.
    Read r;
    r.exists = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = QStringLiteral("the key file %1 cannot be read (%2)").arg(path, errno_words(errno));
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.error = QStringLiteral("the key file %1 is not a file").arg(path);
        return r;
    }
    // A file of another user is refused even when its permissions are tight.
    if (st.st_uid != ::geteuid()) {
        r.error = QStringLiteral("the key file %1 belongs to another user: it is ignored; it must "
                                 "be yours, with mode 0600")
                      .arg(path);
        return r;
    }
    // Any group or other bit refuses the file: 0640 & 077 = 040 fails, while 0600 and 0400 pass.
    if ((st.st_mode & 077) != 0) {
        r.error = QStringLiteral("permissions %1 for the key file %2 are too open: others may "
                                 "read the keys it holds, so it is ignored; make it yours alone "
                                 "(chmod 600 %2)")
                      .arg(QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'), path);
        return r;
    }
    if (st.st_size > most_file_bytes) {
        r.error = QStringLiteral("the key file %1 is longer than %2 bytes").arg(path).arg(most_file_bytes);
        return r;
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried rather than reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            r.error = QStringLiteral("the key file %1 cannot be read (%2)").arg(path, errno_words(errno));
            return r;
        }
        if (got == 0) break;
        bytes.append(buffer, got);
        if (bytes.size() > most_file_bytes) {
            r.error = QStringLiteral("the key file %1 is longer than %2 bytes").arg(path).arg(most_file_bytes);
            return r;
        }
    }
    // Splits on '\n' only: trimmed() drops a CRLF's '\r', and the empty row after a final newline
    // is skipped.
    const QList<QByteArray> rows = bytes.split('\n');
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString row = QString::fromUtf8(rows[i]).trimmed();
        if (row.isEmpty() || row.startsWith(u'#')) continue;
        // TABLE NAME KEY: the name is what lies between the first and the last space.
        const qsizetype first = row.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const qsizetype last = row.lastIndexOf(QRegularExpression(QStringLiteral("\\s")));
        Line line;
        // first > 0 needs an address before the first whitespace, and last > first needs at least
        // three fields; otherwise line stays empty and the check below rejects the row.
        if (first > 0 && last > first) {
            line.table = table_text(QUrl(row.left(first), QUrl::StrictMode));
            line.name = same_name(row.mid(first, last - first));
            line.key = well_formed_key(row.mid(last + 1).toLatin1());
        }
        // The line itself is never quoted: it may hold a key.
        if (line.name.isEmpty() || line.key.isEmpty() || !QUrl(row.left(first)).isValid()) {
            r.error = QStringLiteral("the key file %1, line %2: not \"TABLE NAME KEY\" (the "
                                     "table's address, the name, and its key: 64 hex digits)")
                          .arg(path)
                          .arg(i + 1);
            return r;
        }
        // Rows keep file order and line_for returns the first match, so of two rows for one table
        // and name the earlier wins.
        r.lines.push_back(line);
    }
    return r;
}

Read read_file(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Read r;
        // A missing file is no error: no lines and no message, so no key.
        if (errno != ENOENT)
            r.error = QStringLiteral("the key file %1 cannot be read (%2)").arg(path, errno_words(errno));
        return r;
    }
    Read r = read_open(fd, path);
    ::close(fd);
    return r;
}

const Line* line_for(const Read& r, const QUrl& table, const QString& name) {
    // The query is put in the same forms as the stored rows before comparing.
    const QString t = table_text(table), n = same_name(name);
    for (const Line& line : r.lines)
        if (line.table == t && line.name == n) return &line;
    return nullptr;
}

bool write_all(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // Loops over partial writes until every byte is out.
        const ssize_t put = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (put <= 0) return false;
        done += put;
    }
    return true;
}

}  // namespace

QString table_key_file() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, e.g. "conf" gives $HOME/.config.
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) return {};
        config = home + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/quorvax/table-keys");
}

QByteArray well_formed_key(const QByteArray& text) {
    // "  ABC…  " (64 digits) comes back lower-cased; 63 or 65 digits, or any non-hex character,
    // give empty.
    const QByteArray key = text.trimmed().toLower();
    if (key.size() != 64) return {};
    for (const char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    return key;
}

TableKey find_table_key(const QUrl& table, const QString& name) {
    TableKey found;
    // A non-empty variable wins outright: the file is not read, and a malformed value is an error
    // rather than a fall-through to the file. An empty variable counts as unset.
    if (qEnvironmentVariableIsSet(table_key_variable) && !qEnvironmentVariableIsEmpty(table_key_variable)) {
        found.from = QString::fromLatin1(table_key_variable);
        found.key = well_formed_key(qgetenv(table_key_variable));
        if (found.key.isEmpty())
            found.error = QStringLiteral("%1 does not hold a name's key (64 hex digits)").arg(found.from);
        return found;
    }
    const QString path = table_key_file();
    if (path.isEmpty()) return found;
    const Read r = read_file(path);
    // A refused file gives no key, only the reason.
    if (!r.error.isEmpty()) {
        found.error = r.error;
        return found;
    }
    if (const Line* line = line_for(r, table, name)) {
        found.key = line->key;
        found.from = path;
    }
    return found;
}

QString table_key_line(const QUrl& table, const QString& name, const QByteArray& key) {
    return table_text(table) + u' ' + same_name(name) + u' ' + QString::fromLatin1(key);
}

QString keep_table_key(const QUrl& table, const QString& name, const QByteArray& key) {
    // A line a name, whatever the table let through.
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control || c == u'\u2028' || c == u'\u2029'; }))
        return QStringLiteral("a name with a control character cannot be a line of the key file");
    const QString path = table_key_file();
    if (path.isEmpty()) return QStringLiteral("there is no config folder (neither XDG_CONFIG_HOME nor HOME is set)");
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath makes the parent with default modes; the key folder itself comes from mkdir with 0700
    // less the umask, and an existing folder is accepted as it is.
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()) ||
        (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST))
        return QStringLiteral("the folder %1 cannot be made (%2)").arg(folder, errno_words(errno));
    const QByteArray native = QFile::encodeName(path);
    // A new file, made 0600 whatever the umask; else the one there, checked and only added to.
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    // fresh is true only when O_EXCL created the file just now; it picks between writing the
    // header and checking the content already there.
    bool fresh = fd >= 0;
    // An existing file is opened read-write so read_open can check it from offset 0, while
    // O_APPEND still sends every write to the end.
    if (fd < 0 && errno == EEXIST) fd = ::open(native.constData(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return QStringLiteral("the key file %1 cannot be written (%2)").arg(path, errno_words(errno));
    QByteArray bytes;
    // The umask may have cleared bits of the creation mode; fchmod sets exactly 0600.
    if (fresh) {
        ::fchmod(fd, 0600);
        bytes = "# The keys of names at QUORVAX score tables: TABLE NAME KEY, a line each.\n";
    } else {
        // A file that a lookup would refuse is not appended to either.
        const Read r = read_open(fd, path);
        QString why;
        if (!r.error.isEmpty())
            why = r.error;
        else if (line_for(r, table, name) != nullptr)
            why = QStringLiteral("the key file %1 holds a key for this name at this table already, "
                                 "which is left as it is")
                      .arg(path);
        // When the last byte is not '\n', the new line starts with one so it is not joined to the
        // last row; for an empty file the lseek fails and no prefix is added.
        if (why.isEmpty() && ::lseek(fd, -1, SEEK_END) >= 0) {
            char last = '\n';
            if (::read(fd, &last, 1) == 1 && last != '\n') bytes = "\n";
        }
        if (!why.isEmpty()) {
            ::close(fd);
            return why;
        }
    }
    bytes += table_key_line(table, name, key).toUtf8() + '\n';
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // errno is taken before close, so a failed write or fsync reports its own cause.
    const int error = errno;
    if (::close(fd) != 0 || !written)
        return QStringLiteral("the key file %1 cannot be written (%2)").arg(path, errno_words(error));
    // Empty means the key was kept.
    return {};
}

}  // namespace quorvax
