// The gallery commands run as a user would: people with several fingers,
// refusals, concurrent processes, damaged and old gallery files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "support/pg_database.h"
#include "support/tool_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

zptest::ToolRun zpapi(const std::string& args) { return zptest::runTool(ZPAPI_TOOL, args); }

// The JSON document a command writes to stdout, or a discarded value when
// there is none.
json zpapiJson(const std::string& args, int& code) {
    const zptest::ToolRun r = zptest::runTool(ZPAPI_TOOL, args + " --json", false);
    code = r.code;
    return json::parse(r.out, nullptr, false);
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Eight synthetic fingers with five impressions each, made once per run;
// all but 104 enrol from their first three, and 101_4 and 103_5 match none.
class GalleryImages : public ::testing::Test {
  protected:
    static const zptest::SyntheticFingers& images() {
        static const std::unique_ptr<zptest::SyntheticFingers> made = [] {
            auto f = std::make_unique<zptest::SyntheticFingers>(ZPAPI_TOOL, "gallery-tool-test");
            EXPECT_EQ(f->make(8, 5), 0);
            return f;
        }();
        return *made;
    }
    static std::string finger(int f, int i) { return images().finger(f, i); }
    static std::string impressions(int f, int from, int to) {
        std::string s;
        for (int i = from; i <= to; ++i) s += " " + finger(f, i);
        return s;
    }
    static std::string path(const std::string& name) { return images().path(name); }
};

// The same commands on each backend: an SQLite file, or a fresh database
// of the cluster tests/postgres/with_cluster.sh starts.
class GalleryTool : public GalleryImages, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        if (!postgres()) return;
        ZP_REQUIRE_POSTGRES();
        database_ = std::make_unique<zptest::PgDatabase>();
    }
    bool postgres() const { return GetParam() == "Postgres"; }
    // The test's gallery: name.db, or the test's database.
    std::string gallery(const std::string& name) const { return database_ ? database_->uri() : path(name + ".db"); }
    // A stored checksum changed behind the gallery's back.
    void tamper(const std::string& gallery, const std::string& subject) {
        const std::string update = " SET checksum = checksum + 1 WHERE subject = '" + subject + "' AND slot = 0";
        if (database_) {
            database_->sql("UPDATE zp_templates" + update);
            return;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(gallery.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, ("UPDATE templates" + update).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    std::unique_ptr<zptest::PgDatabase> database_;
};
INSTANTIATE_TEST_SUITE_P(Backends, GalleryTool, ::testing::Values("Sqlite", "Postgres"),
                         [](const auto& info) { return info.param; });

// What only a server gallery does.
class ServerGallery : public GalleryTool {};
INSTANTIATE_TEST_SUITE_P(Postgres, ServerGallery, ::testing::Values("Postgres"));

TEST_P(GalleryTool, PersonWithTwoFingersEnrolledVerifiedIdentified) {
    const std::string db = " --db " + gallery("people");
    int code = 0;
    const json index = zpapiJson("enroll" + db + " --id alice --finger right-index" + impressions(102, 1, 3), code);
    ASSERT_EQ(code, 0) << index.dump(1);
    EXPECT_GE(index["templates"].get<int>(), 2);
    ASSERT_EQ(index["impressions"].size(), 3U);
    EXPECT_EQ(zpapi("enroll" + db + " --id alice --finger right-middle" + impressions(105, 1, 3)).code, 0);
    EXPECT_EQ(zpapi("enroll" + db + " --id bob --finger right-index" + impressions(106, 1, 3)).code, 0);

    const json list = zpapiJson("list" + db, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(list["subjects"], 2);
    EXPECT_EQ(list["fingers"], 3);
    EXPECT_EQ(list["gallery"], gallery("people"));

    EXPECT_EQ(zpapi("verify" + db + " --id alice " + finger(102, 4)).code, 0);
    EXPECT_EQ(zpapi("verify" + db + " --id alice --finger right-middle " + finger(102, 4)).code, 1);
    EXPECT_EQ(zpapi("verify" + db + " --id bob " + finger(102, 4)).code, 1);
    const zptest::ToolRun nobody = zpapi("verify" + db + " --id nobody " + finger(101, 4));
    EXPECT_EQ(nobody.code, 2);
    EXPECT_NE(nobody.out.find("no subject 'nobody'"), std::string::npos) << nobody.out;

    const json both = zpapiJson("identify" + db + " --finger right-index " + finger(102, 5) + " --finger right-middle " +
                                    finger(105, 5),
                                code);
    ASSERT_EQ(code, 0) << both.dump(1);
    const json& top = both["candidates"][0];
    EXPECT_EQ(top["subject"], "alice");
    EXPECT_EQ(top["score"].get<int>(), top["probes"][0]["score"].get<int>() + top["probes"][1]["score"].get<int>());
    const zptest::ToolRun mismatched = zpapi("identify" + db + " --finger right-index " + finger(101, 5) + " " +
                                             finger(102, 5) + " " + finger(103, 5));
    EXPECT_EQ(mismatched.code, 2) << mismatched.out;

    // An enrolled finger is refused unless started over or merged.
    const zptest::ToolRun again = zpapi("enroll" + db + " --id bob --finger right-index" + impressions(106, 1, 3));
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.out.find("--replace"), std::string::npos) << again.out;
    const json added = zpapiJson("enroll" + db + " --id bob --finger right-index --add --keep 4" + impressions(106, 4, 5), code);
    EXPECT_EQ(code, 0) << added.dump(1);
    EXPECT_EQ(added["impressions"].size(), 4U) << "bob's two kept templates and two new impressions";
    EXPECT_EQ(zpapi("enroll" + db + " --id bob --finger right-index --replace" + impressions(106, 1, 2)).code, 0);

    // De-duplication names the subject the finger belongs to.
    const zptest::ToolRun dup =
        zpapi("enroll" + db + " --id mallory --check-duplicates" + impressions(102, 1, 3));
    EXPECT_EQ(dup.code, 1) << dup.out;
    EXPECT_NE(dup.out.find("matches alice"), std::string::npos) << dup.out;

    // An unreadable file enrols nothing.
    std::ofstream(path("text.png")) << "not an image";
    const zptest::ToolRun bad = zpapi("enroll" + db + " --id carol" + impressions(104, 1, 2) + " " + path("text.png"));
    EXPECT_EQ(bad.code, 2) << bad.out;
    EXPECT_NE(bad.out.find("text.png"), std::string::npos) << bad.out;
    EXPECT_EQ(zpapi("verify" + db + " --id carol " + finger(104, 3)).code, 2);
    EXPECT_EQ(zpapiJson("list" + db, code)["subjects"], 2);

    EXPECT_EQ(zpapi("remove" + db + " --id alice --finger right-middle").code, 0);
    EXPECT_EQ(zpapi("verify" + db + " --id alice --finger right-middle " + finger(105, 4)).code, 2);
    EXPECT_EQ(zpapi("remove" + db + " --id alice").code, 0);
    EXPECT_EQ(zpapi("remove" + db + " --id alice").code, 2);
    EXPECT_EQ(zpapi("enroll" + db + " --id x --finger left-toe" + impressions(101, 1, 2)).code, 2);
}

// Captures larger than the sensor: several windows of each enrolled, shown,
// searched and evaluated.
TEST_P(GalleryTool, WindowsOfLargeCaptures) {
    const std::string g = gallery("windows");
    const std::string large = path("large");
    ASSERT_EQ(zpapi("synth --fingers 2 --impressions 4 --seed 5 --canvas 448x560 -o " + large).code, 0);
    const auto image = [&](int f, int i) { return large + "/" + std::to_string(f) + "_" + std::to_string(i) + ".png"; };
    const std::string three = " " + image(101, 1) + " " + image(101, 2) + " " + image(101, 3);
    int code = 0;

    const json one = zpapiJson("enroll --db " + g + " --id single" + three, code);
    ASSERT_EQ(code, 0) << one.dump(1);
    const json several = zpapiJson("enroll --db " + g + " --id a --windows 5" + three, code);
    ASSERT_EQ(code, 0) << several.dump(1);
    EXPECT_GT(several["templates"].get<int>(), one["templates"].get<int>()) << several.dump(1);
    std::size_t windowsKept = 0;
    for (const json& o : several["impressions"])
        if (o.contains("windows")) windowsKept += o["windows"].size();
    EXPECT_EQ(several["templates"].get<std::size_t>(), one["templates"].get<std::size_t>() + windowsKept);
    const json rows = zpapiJson("list --db " + g, code);
    ASSERT_EQ(rows["entries"].size(), several["templates"].get<std::size_t>() + one["templates"].get<std::size_t>());
    for (const json& e : rows["entries"]) {
        if (e["subject"] == "single") continue;
        EXPECT_LT(e["slot"].get<int>(), 15);
        EXPECT_EQ(e["window"].get<int>() == 0, e["slot"].get<int>() < one["templates"].get<int>()) << e.dump();
    }

    const json verified = zpapiJson("verify --db " + g + " --id a --windows 3 " + image(101, 4), code);
    EXPECT_EQ(code, 0) << verified.dump(1);
    EXPECT_EQ(verified["probe_windows"][0], 0);
    const json centred = zpapiJson("identify --db " + g + " --windows 1 " + image(101, 4), code);
    EXPECT_EQ(centred["probes"][0]["windows"], json::array({0}));
    const json searched = zpapiJson("identify --db " + g + " --windows 3 " + image(101, 4), code);
    EXPECT_EQ(code, 0) << searched.dump(1);
    EXPECT_GE(searched["candidates"][0]["score"].get<int>(), centred["candidates"][0]["score"].get<int>())
        << "one capture's windows count by their best, never less than its centred window";
    EXPECT_LE(searched["candidates"][0]["score"].get<int>(), 100) << "one capture's windows are not summed";

    const json shown = zpapiJson("show --windows 5 " + image(101, 1) + " -o " + path("windows.png"), code);
    EXPECT_EQ(code, 0) << shown.dump(1);
    EXPECT_EQ(shown["width"], 448);
    EXPECT_TRUE(fs::exists(path("windows.png")));
    EXPECT_EQ(shown["windows"][0]["window"], 0);

    const json eval = zpapiJson("eval " + large + " --windows 5,3", code);
    ASSERT_EQ(code, 0) << eval.dump(1);
    const json& w = eval["sets"][0]["windows"];
    EXPECT_EQ(w["probe_windows"], 3);
    EXPECT_EQ(w["genuine_attempts"], 6);
    EXPECT_EQ(w["impostor_attempts"], 6) << "every probe against every other finger";
    EXPECT_EQ(w["single_window"]["levels"].size(), 5U);
    EXPECT_EQ(zpapi("eval " + large + " --windows 5,0").code, 2);
}

// A list of fingers enrolled on all cores: every good line lands, a bad one
// is reported with its line number and the batch exits 2.
TEST_P(GalleryTool, BatchEnrolment) {
    const std::string list = path("list.txt");
    std::ofstream(list) << "# subject finger images\n"
                        << "ann right-index" << impressions(102, 1, 3) << "\n\n"
                        << "ben 3" << impressions(105, 1, 3) << "\n"
                        << "cid left-index " << path("missing.png") << impressions(106, 1, 2) << "\n"
                        << "dee right-thumb" << impressions(107, 1, 3) << "\n";
    const std::string db = " --db " + gallery("batch");
    int code = 0;
    const json out = zpapiJson("enroll" + db + " --batch " + list, code);
    EXPECT_EQ(code, 2) << out.dump(1);
    EXPECT_EQ(out["images"], 12);
    EXPECT_EQ(out["fingers_enrolled"], 3);
    EXPECT_EQ(out["failed"], 1);
    EXPECT_GT(out["images_per_second"].get<double>(), 0.0);
    ASSERT_EQ(out["results"].size(), 4U);
    EXPECT_EQ(out["results"][2]["line"], 5);
    EXPECT_NE(out["results"][2]["error"].get<std::string>().find("missing.png"), std::string::npos);
    EXPECT_EQ(zpapi("verify" + db + " --id ben --finger right-middle " + finger(105, 4)).code, 0);

    std::ofstream(path("bad.txt")) << "eve left-toe " << finger(101, 1) << "\n";
    const zptest::ToolRun bad = zpapi("enroll" + db + " --batch " + path("bad.txt"));
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.out.find("bad.txt:1: 'left-toe'"), std::string::npos) << bad.out;
}

TEST_P(GalleryTool, ConcurrentEnrolmentsAndSearchLoseNothing) {
    const std::string db = " --db " + gallery("busy");
    ASSERT_EQ(zpapi("enroll" + db + " --id first" + impressions(108, 1, 3)).code, 0);
    std::vector<std::thread> processes;
    const std::vector<int> fingers = {101, 102, 103, 106, 107};
    std::vector<zptest::ToolRun> results(fingers.size());
    for (std::size_t p = 0; p < fingers.size(); ++p) {
        processes.emplace_back([&, p] {
            results[p] = zpapi("enroll" + db + " --id p" + std::to_string(p) + impressions(fingers[p], 1, 3));
        });
    }
    std::vector<zptest::ToolRun> searches;
    for (int i = 0; i < 4; ++i) searches.push_back(zpapi("identify" + db + " " + finger(108, 4)));
    for (std::thread& t : processes) t.join();
    for (const zptest::ToolRun& r : results) EXPECT_EQ(r.code, 0) << r.out;
    for (const zptest::ToolRun& r : searches) EXPECT_EQ(r.code, 0) << r.out;
    int code = 0;
    EXPECT_EQ(zpapiJson("list" + db, code)["subjects"], 6);
    EXPECT_EQ(zpapi("check" + db).code, 0);
}

// A row whose checksum fails is named by every command that reads it, and
// searches pass it only when told to.
TEST_P(GalleryTool, TamperedRowIsNamedAndNeverSearchedSilently) {
    const std::string g = gallery("tampered");
    const std::string db = " --db " + g;
    ASSERT_EQ(zpapi("enroll" + db + " --id ann" + impressions(102, 1, 3)).code, 0);
    ASSERT_EQ(zpapi("enroll" + db + " --id ben" + impressions(105, 1, 3)).code, 0);
    tamper(g, "ann");
    int code = 0;
    const json list = zpapiJson("list" + db, code);
    EXPECT_EQ(code, 2);
    ASSERT_EQ(list["damaged"].size(), 1U) << list.dump(1);
    EXPECT_EQ(list["damaged"][0]["subject"], "ann");
    EXPECT_EQ(list["damaged"][0]["reason"], "checksum mismatch");
    EXPECT_EQ(zpapi("check" + db).code, 2);
    const zptest::ToolRun refused = zpapi("identify" + db + " " + finger(105, 5));
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.out.find("ann/unknown/0 (checksum mismatch)"), std::string::npos) << refused.out;
    const json skipped = zpapiJson("identify --skip-damaged" + db + " " + finger(105, 5), code);
    EXPECT_NE(code, 2) << skipped.dump(1);
    EXPECT_EQ(skipped["damaged"].size(), 1U);
    EXPECT_EQ(skipped["templates"], list["templates"]);
    EXPECT_EQ(skipped["subjects"], 2);
    EXPECT_EQ(skipped["candidates"][0]["subject"], "ben");
    EXPECT_EQ(zpapi("verify" + db + " --id ann " + finger(102, 4)).code, 2);
    EXPECT_EQ(zpapi("enroll" + db + " --id ann --add" + impressions(102, 4, 5)).code, 2);
    EXPECT_EQ(zpapi("enroll" + db + " --id ann --replace" + impressions(102, 1, 3)).code, 0);
    EXPECT_EQ(zpapi("check" + db).code, 0);
}

// A server's URI is shown, in messages and JSON, without its password.
TEST_F(GalleryImages, ServerPasswordsAreNeverShown) {
    const std::string uri = "postgresql://zp:hunter2@127.0.0.1:1/none?password=hunter2&connect_timeout=2";
    for (const std::string& cmd : {std::string("list"), "identify " + finger(101, 1), "enroll --id a" + impressions(101, 1, 2)}) {
        const zptest::ToolRun r = zpapi(cmd + " --db '" + uri + "'");
        EXPECT_EQ(r.code, 2) << cmd;
        EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("postgresql://zp:***@127.0.0.1:1/none?password=***&connect_timeout=2: cannot connect"),
                  std::string::npos)
            << r.out;
    }
}

// Read-only commands on a database without a gallery create nothing, and a
// table of the gallery's name that zpapi did not make is refused, not changed.
TEST_P(ServerGallery, ReadOnlyCommandsChangeNothing) {
    const std::string db = " --db " + database_->uri();
    for (const std::string& cmd : std::vector<std::string>{"list", "check", "identify " + finger(101, 1),
                                                           "verify --id a " + finger(101, 1), "remove --id a",
                                                           "backup -o " + path("never.db")}) {
        const zptest::ToolRun r = zpapi(cmd + db);
        EXPECT_EQ(r.code, 2) << cmd;
        EXPECT_NE(r.out.find("no such gallery"), std::string::npos) << r.out;
    }
    EXPECT_EQ(database_->sql("SELECT count(*) FROM pg_extension WHERE extname = 'zpapi'"), "0");
    EXPECT_EQ(database_->sql("SELECT to_regclass('zp_templates') IS NULL"), "t");
    EXPECT_FALSE(fs::exists(path("never.db")));

    database_->sql("CREATE TABLE zp_templates (note text); INSERT INTO zp_templates VALUES ('mine')");
    for (const std::string& cmd : std::vector<std::string>{"list", "enroll --id a" + impressions(101, 1, 2), "populate --count 1"}) {
        const zptest::ToolRun r = zpapi(cmd + db);
        EXPECT_EQ(r.code, 2) << cmd;
        EXPECT_NE(r.out.find("not a zpapi gallery"), std::string::npos) << r.out;
    }
    EXPECT_EQ(database_->sql("SELECT string_agg(note, ',') FROM zp_templates"), "mine");
    EXPECT_EQ(database_->sql("SELECT count(*) FROM pg_extension WHERE extname = 'zpapi'"), "0");
}

// identify through the server's short lists answers as a search of every
// row does: the server's backup, an embedded gallery, is searched beside it.
// Random templates tie often, so the ties rule is at work too.
TEST_P(ServerGallery, SearchAnswersAsItsEmbeddedCopy) {
    const std::string server = " --db " + database_->uri();
    ASSERT_EQ(zpapi("populate" + server + " --count 2000").code, 0);
    const std::vector<std::pair<int, std::string>> people = {
        {101, "unknown"}, {102, "right-index"}, {103, "right-index"}, {106, "right-middle"}, {107, "unknown"}};
    for (const auto& [f, position] : people)
        ASSERT_EQ(zpapi("enroll" + server + " --id s" + std::to_string(f) + " --finger " + position + impressions(f, 1, 3)).code, 0);
    const std::string copy = path("server-copy.db");
    fs::remove(copy);
    ASSERT_EQ(zpapi("backup" + server + " -o " + copy).code, 0);
    EXPECT_EQ(zpapi("backup" + server + " -o " + copy).code, 2) << "a backup is never written over";

    int code = 0;
    int copyCode = 0;
    const json listed = zpapiJson("list" + server, code);
    EXPECT_EQ(zpapiJson("list --db " + copy, copyCode)["entries"], listed["entries"]);
    for (const std::string& probe : {finger(102, 4), "--finger right-index " + finger(103, 4) + " --finger right-middle " + finger(106, 4),
                                     "--top 20 --short-list 7 " + finger(101, 5), "--top 30 " + finger(107, 5)}) {
        const json onServer = zpapiJson("identify" + server + " " + probe, code);
        const json embedded = zpapiJson("identify --db " + copy + " " + probe, copyCode);
        EXPECT_EQ(code, copyCode) << probe;
        for (const char* key : {"candidates", "subjects", "fingers", "templates", "short_list", "damaged"})
            EXPECT_EQ(onServer[key], embedded[key]) << key << " " << probe;
    }
    EXPECT_EQ(zpapi("check" + server).code, 0);
    EXPECT_EQ(zpapi("check --db " + copy).code, 0);
}

TEST_F(GalleryImages, ReadOnlyCommandsCreateNothing) {
    const std::string missing = path("missing.db");
    for (const std::string& cmd : std::vector<std::string>{"list", "check", "identify " + finger(101, 1),
                                                           "verify --id a " + finger(101, 1), "remove --id a",
                                                           "backup -o " + path("copy.db")}) {
        const zptest::ToolRun r = zpapi(cmd + " --db " + missing);
        EXPECT_EQ(r.code, 2) << cmd;
        EXPECT_NE(r.out.find("no such gallery"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(missing));

    const std::string other = path("other.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = fileBytes(other);
    for (const std::string& cmd : std::vector<std::string>{"list", "enroll --id a" + impressions(101, 1, 2), "populate --count 1"}) {
        const zptest::ToolRun r = zpapi(cmd + " --db " + other);
        EXPECT_EQ(r.code, 2) << cmd;
        EXPECT_NE(r.out.find("not a zpapi gallery"), std::string::npos) << r.out;
    }
    EXPECT_EQ(fileBytes(other), before);
}

// A gallery written by the first release (one template per id) keeps
// working: read as it is, upgraded by the first write.
TEST_F(GalleryImages, FirstReleaseGalleryStillWorks) {
    const std::string old = path("first.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE IF NOT EXISTS templates ( id TEXT PRIMARY KEY NOT NULL,"
                           " template BLOB NOT NULL CHECK (length(template) = 256), checksum INTEGER NOT NULL,"
                           " enrolled TEXT NOT NULL DEFAULT (datetime('now')))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO templates (id, template, checksum) VALUES (?, ?, ?)", -1, &st, nullptr),
              SQLITE_OK);
    for (int f : {101, 102}) {
        ASSERT_EQ(zpapi("extract " + finger(f, 1) + " -o " + path(std::to_string(f) + ".zpt")).code, 0);
        const std::string t = fileBytes(path(std::to_string(f) + ".zpt"));
        std::uint32_t h = 2166136261U;
        for (unsigned char b : t) h = (h ^ b) * 16777619U;
        sqlite3_bind_text(st, 1, std::to_string(f).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, h);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);

    const std::string before = fileBytes(old);
    int code = 0;
    EXPECT_EQ(zpapiJson("list --db " + old, code)["subjects"], 2);
    EXPECT_EQ(code, 0);
    const json who = zpapiJson("identify --db " + old + " " + finger(102, 3), code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(who["candidates"][0]["subject"], "102");
    EXPECT_EQ(fileBytes(old), before);

    EXPECT_EQ(zpapi("enroll --db " + old + " --id 103" + impressions(103, 1, 3)).code, 0);
    EXPECT_EQ(zpapiJson("list --db " + old, code)["subjects"], 3);
    EXPECT_EQ(zpapi("verify --db " + old + " --id 101 " + finger(101, 2)).code, 0);
    EXPECT_EQ(zpapi("check --db " + old).code, 0);
}

// Pages of a large gallery overwritten: every command reports the damage
// with exit 2, or names the rows it skipped; none searches fewer rows
// silently.
TEST_F(GalleryImages, DamagedPagesAreReportedNeverASilentShorterSearch) {
    const std::string clean = path("large.db");
    constexpr int kRows = 20000;
    ASSERT_EQ(zpapi("populate --db " + clean + " --count " + std::to_string(kRows)).code, 0);
    ASSERT_EQ(zpapi("check --db " + clean).code, 0);
    const std::string bytes = fileBytes(clean);
    std::mt19937 rng(5);
    for (int round = 0; round < 4; ++round) {
        const std::string damaged = path("damaged" + std::to_string(round) + ".db");
        std::string copy = bytes;
        for (int page = 0; page < 3; ++page) {
            const std::size_t at = (4096 + rng() % (copy.size() - 8192)) / 4096 * 4096;
            for (std::size_t i = 0; i < 4096; ++i) copy[at + i] = static_cast<char>(rng());
        }
        std::ofstream(damaged, std::ios::binary) << copy;
        int code = 0;
        EXPECT_EQ(zpapi("check --db " + damaged).code, 2) << round;
        EXPECT_EQ(zpapi("identify --db " + damaged + " " + finger(101, 1)).code, 2) << round;
        for (const std::string& cmd : std::vector<std::string>{"list", "identify --skip-damaged " + finger(101, 1)}) {
            const json out = zpapiJson(cmd + " --db " + damaged, code);
            if (code == 2 && out.contains("error")) continue;  // the database's own error
            ASSERT_TRUE(out.is_object()) << cmd;
            const std::size_t named = out["damaged"].size();
            EXPECT_GT(named, 0U) << cmd;
            EXPECT_EQ(out["templates"].get<std::size_t>() + named, static_cast<std::size_t>(kRows)) << cmd;
            if (cmd == "list") {
                EXPECT_EQ(code, 2);
            }
        }
    }
}

}  // namespace
