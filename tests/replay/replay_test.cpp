// The built quorvax-replay, run as a program: its dump after load, the start of a game on
// the virtual clock, exit statuses, the end, and seeded runs that replay byte for byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/wait.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "version.h"
#include "scratch_files.h"

namespace {

// status is -1 when the program did not exit normally, for example when killed by a signal; out
// and err hold the whole captured streams.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps s in single quotes and turns each quote inside it into '\'', so it's becomes 'it'\''s' and
// the shell passes it through unchanged.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

using quorvax::test::read_file;
using quorvax::test::write_file;
const auto scratch = quorvax::test::scratch_path;

// Runs the runner with args, feeding stdin_text on standard input; in the folder cwd if given.
Result replay(const std::vector<std::string>& args, const std::string& stdin_text = "",
              const std::string& cwd = "") {
    // Every call reuses the same three scratch names and removes them before returning, so calls
    // have to run one at a time.
    const std::string in = scratch("in"), out = scratch("out"), err = scratch("err");
    write_file(in, stdin_text);
    // When cwd is given, the runner starts only if the cd succeeds; otherwise the status is the
    // shell's failure.
    std::string command = cwd.empty() ? "" : "cd " + shell_quote(cwd) + " && ";
    command += shell_quote(QUORVAX_REPLAY_BIN);
    for (const std::string& a : args) command += " " + shell_quote(a);
    // Every stream goes through a file, so r.err holds exactly what the runner printed to standard
    // error.
    command += " < " + shell_quote(in) + " > " + shell_quote(out) + " 2> " + shell_quote(err);
    const int raw = std::system(command.c_str());
    Result r;
    // std::system returns a wait status here, which WIFEXITED and WEXITSTATUS decode into the exit
    // code.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    for (const std::string& path : {in, out, err}) std::remove(path.c_str());
    return r;
}

// The script on standard input; it must succeed.
std::string run_ok(const std::string& script) {
    // With no arguments the runner reads its script from the text given on standard input.
    const Result r = replay({}, script);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Splits on newlines. A trailing newline adds no empty last line, and empty output gives zero
// lines.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A parse error is recorded as a test failure, but the object is still returned, so the following
// expectations fail instead of crashing.
QJsonObject parse(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject());
    return doc.object();
}

// The dumps of a run, one object a line; the output must end with a newline.
std::vector<QJsonObject> dumps(const std::string& script) {
    const std::string out = run_ok(script);
    // Empty output is allowed, for a script that never dumps.
    EXPECT_TRUE(out.empty() || out.back() == '\n');
    std::vector<QJsonObject> result;
    for (const std::string& line : lines_of(out)) result.push_back(parse(line));
    return result;
}

// A missing name is recorded as a failure and yields an empty object.
QJsonObject object(const QJsonObject& dump, const char* name) {
    const QJsonObject objects = dump["objects"].toObject();
    EXPECT_TRUE(objects.contains(name)) << name;
    return objects[name].toObject();
}

// Unchecked: a missing timer gives an empty object, whose fields read as undefined.
QJsonObject timer(const QJsonObject& dump, const char* name) {
    return dump["timers"].toObject()[name].toObject();
}

// Key sets compare regardless of the order in which the object lists them.
QSet<QString> keys(const QJsonObject& o) {
    const QStringList list = o.keys();
    return QSet<QString>(list.begin(), list.end());
}

QSet<QString> set(std::initializer_list<const char*> names) {
    QSet<QString> s;
    for (const char* n : names) s.insert(QString::fromUtf8(n));
    return s;
}

// ASSERT_EQ returns only from this helper, so the test goes on after a size mismatch. toInt(-1)
// makes a non-integer element read as -1.
void expect_all(const QJsonValue& array, int size, int value, const char* name) {
    const QJsonArray a = array.toArray();
    ASSERT_EQ(a.size(), size) << name;
    for (const QJsonValue& v : a) EXPECT_EQ(v.toInt(-1), value) << name;
}

// Three rows of five enemies, matching the 15 entries of Teki_dead.
const char* const teki_names[] = {"Teki1(0)", "Teki1(1)", "Teki1(2)", "Teki1(3)", "Teki1(4)",
                                  "Teki2(0)", "Teki2(1)", "Teki2(2)", "Teki2(3)", "Teki2(4)",
                                  "Teki3(0)", "Teki3(1)", "Teki3(2)", "Teki3(3)", "Teki3(4)"};

TEST(Replay, DumpAfterLoadHasEveryPieceOfStateAndItsLoadValue) {
    const std::string out = run_ok("dump\n");
    ASSERT_EQ(lines_of(out).size(), 1u);
    // Compares raw text first, because parsing would hide key order and spacing: t, then ended,
    // then vars beginning with Teki_dead.
    EXPECT_EQ(out.rfind("{\"t\": 0, \"ended\": false, \"vars\": {\"Teki_dead\": [0, 0, ", 0), 0u);
    const QJsonObject d = parse(lines_of(out)[0]);
    EXPECT_EQ(keys(d), set({"t", "ended", "vars", "timers", "objects"}));
    EXPECT_EQ(d["t"].toInt(-1), 0);
    EXPECT_EQ(d["ended"], QJsonValue(false));

    const QJsonObject vars = d["vars"].toObject();
    // The exact set of variables, so an extra or missing variable fails here.
    EXPECT_EQ(keys(vars), set({"Teki_dead", "Shot2_roll", "Bakuha_hit", "Bakuha_no", "Clear_wait",
                               "Lives", "Ufo_roll", "Game_mode", "Stage_no", "Teki_dir",
                               "Shot1_fly", "Shot2_fly"}));
    expect_all(vars["Teki_dead"], 15, 0, "Teki_dead");
    expect_all(vars["Shot2_roll"], 5, 1, "Shot2_roll");
    expect_all(vars["Bakuha_hit"], 5, 0, "Bakuha_hit");
    expect_all(vars["Shot2_fly"], 5, 0, "Shot2_fly");
    const struct { const char* name; int value; } scalars[] = {
        {"Bakuha_no", 0}, {"Clear_wait", 0}, {"Lives", 3},   {"Ufo_roll", 0},
        {"Game_mode", 0}, {"Stage_no", 1},   {"Teki_dir", 0}, {"Shot1_fly", 0}};
    for (const auto& s : scalars) EXPECT_EQ(vars[s.name].toInt(-1), s.value) << s.name;

    const struct { const char* name; int interval; } timers[] = {
        {"Tmr_bakuha2", 60}, {"Tmr_bakuha", 60}, {"Tmr_dead", 1000}, {"Timer1", 2000},
        {"Ufo_mov", 1},      {"Timer5", 1500},   {"Timer4", 1000},   {"Timer3", 20},
        {"Tmr_teki", 801},   {"Tmr_ziki", 20}};
    // Exactly ten timers, so a timer missing from the list below would also fail.
    EXPECT_EQ(d["timers"].toObject().size(), 10);
    for (const auto& t : timers) {
        const QJsonObject o = timer(d, t.name);
        EXPECT_EQ(keys(o), set({"Enabled", "Interval"})) << t.name;
        EXPECT_EQ(o["Interval"].toInt(-1), t.interval) << t.name;
        // After load Ufo_mov is the only enabled timer.
        EXPECT_EQ(o["Enabled"], QJsonValue(std::string(t.name) == "Ufo_mov")) << t.name;
    }

    // Each kind of object carries its own properties.
    const QJsonObject objects = d["objects"].toObject();
    // A shape carries exactly the box properties; images and labels carry those plus their own.
    const QSet<QString> box = set({"Left", "Top", "Width", "Height", "Visible"});
    const QSet<QString> image = box + set({"Picture"});
    const QSet<QString> label = box + set({"Caption", "ForeColor"});
    const QSet<QString> line = set({"X1", "Y1", "X2", "Y2", "Visible"});
    const QSet<QString> menu = set({"Enabled"});
    int images = 0, shapes = 0, labels = 0, lines = 0, menus = 0;
    // Each object has to match exactly one property set; anything else is reported by name.
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QSet<QString> k = keys(it.value().toObject());
        if (k == image) ++images;
        else if (k == box) ++shapes;
        else if (k == label) ++labels;
        else if (k == line) ++lines;
        else if (k == menu) ++menus;
        else ADD_FAILURE() << "odd properties on " << it.key().toStdString();
    }
    // Together 45 objects: 29 images, 6 shapes, 7 labels, 1 line and 2 menu items.
    EXPECT_EQ(images, 29);
    EXPECT_EQ(shapes, 6);
    EXPECT_EQ(labels, 7);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(menus, 2);
    EXPECT_EQ(keys(object(d, "Gstart")), menu);
    EXPECT_EQ(keys(object(d, "End")), menu);
    EXPECT_EQ(keys(object(d, "Line1")), line);

    for (const char* name : teki_names) EXPECT_EQ(object(d, name)["Visible"], QJsonValue(false)) << name;
    const QJsonObject teki1 = object(d, "Teki1(0)");
    EXPECT_EQ(teki1["Left"].toDouble(), 201);
    EXPECT_EQ(teki1["Top"].toDouble(), 720);
    EXPECT_EQ(teki1["Width"].toDouble(), 255);
    EXPECT_EQ(teki1["Height"].toDouble(), 240);
    EXPECT_EQ(teki1["Picture"].toString(), "teki1");
    EXPECT_EQ(object(d, "Teki3(4)")["Left"].toDouble(), 2021);
    EXPECT_EQ(object(d, "Teki3(4)")["Top"].toDouble(), 1440);
    EXPECT_EQ(object(d, "Teki3(4)")["Picture"].toString(), "teki3");
    EXPECT_EQ(object(d, "Ziki")["Left"].toDouble(), 3030);
    EXPECT_EQ(object(d, "Ziki")["Top"].toDouble(), 4440);
    EXPECT_EQ(object(d, "Title")["Visible"], QJsonValue(true));
    EXPECT_EQ(object(d, "Advance")["Picture"].toString(), "advance");
    EXPECT_EQ(object(d, "Img_ufo")["Visible"], QJsonValue(false));
    EXPECT_EQ(object(d, "Image15(2)")["Picture"].toString(), "bunker");
    EXPECT_EQ(object(d, "Image15(2)")["Visible"], QJsonValue(true));
    EXPECT_EQ(object(d, "Bakuha2")["Picture"].toString(), "blast2");
    EXPECT_EQ(object(d, "Shot2(4)")["Left"].toDouble(), 600);
    EXPECT_EQ(object(d, "Shot1")["Height"].toDouble(), 105);
    EXPECT_EQ(object(d, "Line1")["X2"].toDouble(), 6185);
    EXPECT_EQ(object(d, "Line1")["Y1"].toDouble(), 4920);

    // Label is the one visible label that starts with an empty caption and a different colour.
    const struct { const char* name; const char* caption; int color; double left; } captions[] = {
        {"Lbl_score", "0", 16777215, 6075}, {"Label2", "1", 16777215, 1110},
        {"Label4", "3", 16777215, 240},     {"Label", "", 255, 2040},
        {"Label5", "CREDIT\u3000\u223D", 16777215, 5040}, {"Label3", "SCORE", 16777215, 4680},
        {"Label1", "STAGE", 16777215, 240}};
    for (const auto& c : captions) {
        const QJsonObject o = object(d, c.name);
        EXPECT_EQ(o["Caption"].toString(), QString::fromUtf8(c.caption)) << c.name;
        EXPECT_EQ(o["ForeColor"].toInt(-1), c.color) << c.name;
        EXPECT_EQ(o["Left"].toDouble(), c.left) << c.name;
        EXPECT_EQ(o["Visible"], QJsonValue(true)) << c.name;
    }
    EXPECT_NE(out.find("\"Caption\": \"CREDIT\u3000\u223D\""), std::string::npos);  // raw UTF-8
    EXPECT_EQ(object(d, "Gstart")["Enabled"], QJsonValue(true));
    EXPECT_EQ(object(d, "End")["Enabled"], QJsonValue(true));
}

TEST(Replay, ReturnTwiceShowsTheCentredBannerAndPlayStartsAt1020) {
    const std::vector<QJsonObject> d =
        dumps("key 13\ndump\nkey 13\ndump\nwait 1019\ndump\nwait 1\ndump\n");
    ASSERT_EQ(d.size(), 4u);

    // After the first Return: game mode 2, title hidden, Advance shown and the start menu item
    // disabled.
    EXPECT_EQ(d[0]["vars"].toObject()["Game_mode"].toInt(-1), 2);
    EXPECT_EQ(object(d[0], "Title")["Visible"], QJsonValue(false));
    EXPECT_EQ(object(d[0], "Advance")["Visible"], QJsonValue(true));
    EXPECT_EQ(object(d[0], "Gstart")["Enabled"], QJsonValue(false));

    const QJsonObject banner = object(d[1], "Label");
    // Keys take no virtual time, so t is still 0.
    EXPECT_EQ(d[1]["t"].toInt(-1), 0);
    EXPECT_EQ(banner["Caption"].toString(), "STAGE 1 START");
    EXPECT_EQ(banner["ForeColor"].toInt(-1), 255);
    const double width = banner["Width"].toDouble();
    // The width comes from measuring the text. The centring check expects Left + width/2 = 3195,
    // so a width of 2400 gives Left 1995.
    EXPECT_GT(width, 150);  // sized to the measured text
    EXPECT_EQ(std::fmod(width, 15), 0);
    EXPECT_EQ(banner["Left"].toDouble(), 3195 - width / 2);
    EXPECT_EQ(object(d[1], "Advance")["Visible"], QJsonValue(false));
    EXPECT_EQ(timer(d[1], "Timer4")["Enabled"], QJsonValue(true));
    EXPECT_EQ(d[1]["vars"].toObject()["Game_mode"].toInt(-1), 1);

    // One millisecond before play starts the enemies are still hidden and the banner has not
    // moved.
    EXPECT_EQ(d[2]["t"].toInt(-1), 1019);
    EXPECT_EQ(timer(d[2], "Timer3")["Enabled"], QJsonValue(true));
    EXPECT_EQ(timer(d[2], "Tmr_teki")["Enabled"], QJsonValue(false));
    EXPECT_EQ(object(d[2], "Label")["Left"], banner["Left"]);
    for (const char* name : teki_names) EXPECT_EQ(object(d[2], name)["Visible"], QJsonValue(false)) << name;

    // At 1020 the enemy and player timers start, the enemies appear and the banner's Left grows by
    // 300.
    EXPECT_EQ(d[3]["t"].toInt(-1), 1020);
    EXPECT_EQ(timer(d[3], "Tmr_teki")["Enabled"], QJsonValue(true));
    EXPECT_EQ(timer(d[3], "Tmr_ziki")["Enabled"], QJsonValue(true));
    EXPECT_EQ(object(d[3], "Label")["Left"].toDouble(), banner["Left"].toDouble() + 300);
    for (const char* name : teki_names) EXPECT_EQ(object(d[3], name)["Visible"], QJsonValue(true)) << name;
}

TEST(Replay, ExitStatusAndMessages) {
    const std::string good = scratch("good.txt");
    write_file(good, "# a comment\nkey 13\ndump\n");
    const std::string bad = scratch("bad.txt");
    write_file(bad, "dump\nkey 13\n\nwait 12x\n");
    const std::string missing = scratch("missing.txt");
    // A folder given as the script must be refused, just like a missing file.
    const std::string dir = ::testing::TempDir();

    const struct {
        std::vector<std::string> args;
        std::string stdin_text;
        int status;
        int dump_lines;
        std::string err_has;
    } cases[] = {
        {{good}, "", 0, 1, ""},
        {{}, "key 13\ndump\n", 0, 1, ""},
        {{"-"}, "dump\ndump\n", 0, 2, ""},
        {{}, "", 0, 0, ""},
        {{bad}, "dump\n", 2, 0,
         "line 4: wait: MS must be a whole number from 0 to 86400000, got \"12x\"\n"},
        {{}, "dump\nmenu quit\n", 2, 0,
         "line 2: menu: unknown item \"quit\" (start, end or help)\n"},
        {{missing}, "dump\n", 2, 0, "\"" + missing + "\""},
        {{dir}, "dump\n", 2, 0, "\"" + dir + "\""},
        {{good, good}, "dump\n", 2, 0, "quorvax-replay: unexpected argument '" + good + "'\n"},
    };
    for (const auto& c : cases) {
        // The trace shows the first argument and how many arguments follow it.
        SCOPED_TRACE(c.args.empty() ? "(stdin)" : c.args.front() + " +" + std::to_string(c.args.size() - 1));
        const Result r = replay(c.args, c.stdin_text);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(static_cast<int>(lines_of(r.out).size()), c.dump_lines);
        // The error text is checked only for failures; a successful run may still write Qt's notes
        // there.
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        }
    }
    // A file and standard input give the same run.
    EXPECT_EQ(replay({good}).out, run_ok("key 13\ndump\n"));
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

// The command line as the program answers it: what goes to which stream, and the status.
// A refused command line prints one line and reads no script.
TEST(Replay, CommandLine) {
    const std::string good = scratch("good.txt");
    write_file(good, "dump\n");
    // The expected version line is built from the version the build was given.
    const std::string version = std::string("quorvax-replay ") + QUORVAX_VERSION + "\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out_starts;  // standard output begins with this ("" for nothing at all)
        std::string err;         // standard error, exactly, when no script runs (a run may
                                 // carry Qt's notes there)
    } cases[] = {
        {{"--help"}, 0, "Usage: quorvax-replay [--shots DIR [--force]] [SCRIPT | -]\n", ""},
        {{"-h"}, 0, "Usage: quorvax-replay [--shots DIR [--force]] [SCRIPT | -]\n", ""},
        {{"--version"}, 0, version, ""},  // the whole of standard output: one line
        {{"--shots", ::testing::TempDir(), good}, 0, "{\"t\": 0, ", ""},
        {{"--", good}, 0, "{\"t\": 0, ", ""},
        {{"--bogus", good}, 2, "", "quorvax-replay: unknown option '--bogus'\n"},
        {{good, "--shots"}, 2, "", "quorvax-replay: option '--shots' needs an argument\n"},
        {{"--help=1"}, 2, "", "quorvax-replay: option '--help' takes no argument\n"},
        {{"--force", good}, 2, "", "quorvax-replay: option '--force' only goes with '--shots'\n"},
        {{"--shots", ::testing::TempDir(), "--shots", ::testing::TempDir(), good}, 2, "",
         "quorvax-replay: option '--shots' given twice\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        // Every case gets two dumps on standard input; a case that runs a file prints the file's
        // single dump.
        const Result r = replay(c.args, "dump\ndump\n");
        EXPECT_EQ(r.status, c.status);
        // A row whose output starts with "{" is a run; only rows where no script ran compare
        // standard error exactly.
        const bool ran = c.out_starts.rfind("{", 0) == 0;
        if (!ran) {
            EXPECT_EQ(r.err, c.err);
        }
        if (c.out_starts.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
        }
        // For --version the whole output has to be the one line, not just start with it.
        if (c.out_starts == version) {
            EXPECT_EQ(r.out, version);
        }
    }
    std::remove(good.c_str());
}

// "-" is standard input, unless it comes after "--": then it is a file of that name.
TEST(Replay, AfterTheEndOfOptionsADashIsAFile) {
    const std::string dir = scratch("dash");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    // A file literally named "-" inside the folder, holding one dump, so file and standard input
    // can be told apart.
    write_file(dir + "/-", "dump\n");
    const struct {
        std::vector<std::string> args;
        std::size_t dumps;  // 1 from the file, 3 from standard input
    } cases[] = {
        {{"-"}, 3},
        {{}, 3},
        {{"--", "-"}, 1},
        {{"./-"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front() + " +" + std::to_string(c.args.size() - 1));
        // Running inside the folder makes both "-" and "./-" refer to the file there.
        const Result r = replay(c.args, "dump\ndump\ndump\n", dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out).size(), c.dumps);
    }
    // With no such file, it is refused as any missing file is, and standard input stays unread.
    std::remove((dir + "/-").c_str());
    // The "-" after "--" now names a missing file, so the run fails before reading its standard
    // input.
    const Result r = replay({"--", "-"}, "dump\n", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The message includes the system's text for the missing file.
    EXPECT_EQ(r.err, "quorvax-replay: cannot read \"-\": No such file or directory\n");
    QDir(QString::fromStdString(dir)).removeRecursively();
}

// After menu end, the later key, menu start, wait, floor and rng commands must leave the dump
// unchanged apart from ended, including t, which stays at 500.
TEST(Replay, AfterMenuEndNothingChangesButTheEndedFlag) {
    const std::vector<std::string> out =
        lines_of(run_ok("key 13\nkey 13\nwait 500\ndump\nmenu end\nkey 13\nmenu start\nwait 3000\n"
                        "floor 40\nrng fixed 0\ndump\n"));
    ASSERT_EQ(out.size(), 2u);
    std::string expected = out[0];
    const std::string running = "\"ended\": false";
    ASSERT_EQ(expected.rfind("{\"t\": 500, " + running, 0), 0u);
    // Only the first occurrence is replaced, which is the top-level ended flag checked by the
    // prefix just above.
    expected.replace(expected.find(running), running.size(), "\"ended\": true");
    EXPECT_EQ(out[1], expected);
}

TEST(Replay, MenuHelpChangesNothing) {
    // The help menu item must leave the dumped state exactly as if it had never been chosen.
    EXPECT_EQ(run_ok("key 13\nmenu help\nwait 30\ndump\n"), run_ok("key 13\nwait 30\ndump\n"));
}

TEST(Replay, SeededRunsReplayByteForByte) {
    auto script = [](int seed) {
        std::string s = "rng seed " + std::to_string(seed) + "\nkey 13\nkey 13\nwait 1020\n";
        // Twelve rounds of the two keys with 700 ms of play, each followed by a dump.
        for (int i = 0; i < 12; ++i) s += "key 54\nkey 32\nwait 700\ndump\n";
        return s;
    };
    const std::string first = run_ok(script(42));
    ASSERT_EQ(lines_of(first).size(), 12u);
    // The same seed must give byte-identical output, while another seed must change it.
    EXPECT_EQ(first, run_ok(script(42)));
    EXPECT_NE(first, run_ok(script(43)));  // the seed does reach the game's rolls
}

// `shot NAME` writes the frame as DIR/NAME.png: the title screen equals the window's own
// picture of it. Everything that would write in the wrong place, or over a file, is refused.
TEST(Replay, ShotsWriteFramesAndNeverOverwriteUnasked) {
    const std::string dir = scratch("shots");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    const QString qdir = QString::fromStdString(dir);
    // Lists regular files only, in name order, which is why the expected lists are alphabetical.
    auto files = [&] { return QDir(qdir).entryList(QDir::Files); };

    Result r = replay({"--shots", dir}, "shot title\nkey 13\nshot table\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files(), (QStringList{"table.png", "title.png"}));
    const QImage title(qdir + "/title.png");
    const QImage want(QStringLiteral(QUORVAX_SCREENS_DIR "/title.png"));
    ASSERT_EQ(title.size(), want.size());
    // Both pictures are converted to one pixel format, so only the pixels are compared.
    EXPECT_EQ(title.convertToFormat(QImage::Format_RGB32), want.convertToFormat(QImage::Format_RGB32));

    // Refusals found before the run exit with 2. An existing file is found only when its shot line
    // is reached and exits with 1, after the dumps before it.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string script;
        int status;
        std::string err_has;
    } refused[] = {
        {"no folder", {}, "dump\nshot a\n", 2,
         "line 2: shot: no folder for shots (give --shots DIR)"},
        {"a path for a name", {"--shots", dir}, "shot ../a\n", 2,
         "line 1: shot: NAME must be 1 to 64 letters, digits, '-' or '_', got \"../a\""},
        {"the same name twice", {"--shots", dir}, "shot a\nwait 5\nshot a\n", 2,
         "line 3: shot: \"a\" is already taken on line 1"},
        {"a folder that is not there", {"--shots", dir + "/none"}, "shot a\n", 2,
         "is not a folder"},
        {"a file already there", {"--shots", dir}, "dump\nshot title\ndump\n", 1,
         "line 2: shot: \"" + dir + "/title.png\" already exists"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        r = replay(c.args, c.script);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        // After every refusal the folder still holds just the two frames from the first run.
        EXPECT_EQ(files(), (QStringList{"table.png", "title.png"}));
    }
    // Refused before it runs: no dump; stopped at the shot: the dumps before it only.
    EXPECT_EQ(lines_of(replay({}, "dump\nshot a\n").out).size(), 0u);
    // The existing-file case stops at its shot line, so only the first dump is printed.
    EXPECT_EQ(lines_of(replay({"--shots", dir}, "dump\nshot title\ndump\n").out).size(), 1u);
    // The title file is still the title screen; --force replaces it with the score table.
    EXPECT_EQ(QImage(qdir + "/title.png"), title);
    r = replay({"--shots", dir, "--force"}, "key 13\nshot title\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // With --force the shot taken after one Return overwrites title.png, which now equals the
    // score table frame.
    EXPECT_EQ(QImage(qdir + "/title.png"), QImage(qdir + "/table.png"));
    QDir(qdir).removeRecursively();
}

}  // namespace
