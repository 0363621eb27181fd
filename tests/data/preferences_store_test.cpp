/*
 * Checks a JSON settings store through its getters and through the exact bytes of its file. A set
 * or remove changes memory and writes the file before it returns, giving nullopt on success and an
 * error text otherwise. A file that cannot be loaded leaves the store empty with loadError set;
 * the next set then keeps the old text beside it under the .unreadable suffix and writes a new
 * file.
 */
#include "data/preferences_store.h"

#include <QFile>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using kb::PreferencesStore;

namespace {

QString pathOf(const kb::test::TempDir& dir, const char* name)
{
    return QString::fromStdString(dir.file(name).string());
}

// Compares raw bytes, as the file is opened without text translation. A failed open is recorded
// but does not stop the test; the result is then an empty string.
std::string readFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

// The temporary stream closes at the end of the statement, so the text is in the file before a
// store opens it.
void writeFile(const QString& path, const std::string& text)
{
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

} // namespace

TEST(PreferencesStoreTest, TypedValuesSurviveARestartAndStayDistinctInTheFile)
{
    kb::test::TempDir dir;
    const QString path = pathOf(dir, "sub/preferences.json");
    {
        // The inner scope ends this store before the file is read, so the second store can only
        // get its values from disk.
        PreferencesStore store(path);
        EXPECT_EQ(store.setBool("b", true), std::nullopt);
        EXPECT_EQ(store.setInt("i", 200), std::nullopt);
        EXPECT_EQ(store.setDouble("d", 200.0), std::nullopt);
        EXPECT_EQ(store.setDouble("f", 0.06), std::nullopt);
        EXPECT_EQ(store.setString("s", QStringLiteral("Ωx · y")), std::nullopt);
        EXPECT_EQ(store.setStringList("l", {"1.1", "2.0"}), std::nullopt);
    }
    // The type survives through the spelling: the double 200.0 keeps its fraction, the int 200 has
    // none. Keys stay in the order they were set.
    EXPECT_EQ(readFile(path), R"({"b":true,"i":200,"d":200.0,"f":0.06,"s":"Ωx · y","l":["1.1","2.0"]})");

    PreferencesStore again(path);
    EXPECT_TRUE(again.loadError().isEmpty());
    EXPECT_EQ(again.getBool("b"), true);
    EXPECT_EQ(again.getInt("i"), 200);
    EXPECT_EQ(again.getDouble("d"), 200.0);
    EXPECT_EQ(again.getDouble("f"), 0.06);
    EXPECT_EQ(again.getString("s"), QStringLiteral("Ωx · y"));
    EXPECT_EQ(again.getStringList("l"), (QStringList{"1.1", "2.0"}));
}

TEST(PreferencesStoreTest, AValueOfAnotherTypeReadsAsAbsent)
{
    kb::test::TempDir dir;
    const QString path = pathOf(dir, "p.json");
    writeFile(path, R"({"real":3.0,"int":3,"text":"3","list":["a",1],"big":18446744073709551615,"neg":-4})");
    PreferencesStore store(path);
    // Conversion goes one way only: the whole number 3.0 is no int, but the int 3 does read as the
    // double 3.0.
    EXPECT_EQ(store.getInt("real"), std::nullopt);
    EXPECT_EQ(store.getDouble("real"), 3.0);
    EXPECT_EQ(store.getDouble("int"), 3.0);
    EXPECT_EQ(store.getBool("int"), std::nullopt);
    EXPECT_EQ(store.getInt("text"), std::nullopt);
    EXPECT_EQ(store.getString("int"), std::nullopt);
    // One element that is not a string makes the whole list absent instead of shortening it.
    EXPECT_EQ(store.getStringList("list"), std::nullopt);
    EXPECT_EQ(store.getStringList("text"), std::nullopt);
    // This is 2^64 - 1, above the signed 64-bit maximum, so it has to read as absent and not wrap
    // to -1.
    EXPECT_EQ(store.getInt("big"), std::nullopt);
    EXPECT_EQ(store.getInt("neg"), -4);
    EXPECT_EQ(store.getBool("missing"), std::nullopt);
    EXPECT_TRUE(store.contains("text"));
    EXPECT_FALSE(store.contains("missing"));
}

TEST(PreferencesStoreTest, MalformedFileIsAnEmptyStoreUntilTheNextWrite)
{
    kb::test::TempDir dir;
    // Three kinds of failure: broken syntax, valid JSON whose root is not an object, and a number
    // beyond the range of a double.
    for (const char* text : {"{not json", "[1,2]", R"({"a":1e400})"}) {
        SCOPED_TRACE(text);
        // The path is the same in each round, so from the second round on an older .unreadable
        // file is already there and has to be replaced.
        const QString path = pathOf(dir, "bad.json");
        writeFile(path, text);
        PreferencesStore store(path);
        EXPECT_FALSE(store.loadError().isEmpty());
        EXPECT_FALSE(store.contains("a"));
        EXPECT_EQ(readFile(path), text); // left as it was
        EXPECT_EQ(store.setInt("a", 1), std::nullopt);
        EXPECT_EQ(readFile(path), R"({"a":1})");
        EXPECT_EQ(readFile(path + ".unreadable"), text); // kept aside, not lost
    }
}

// 60,000 nested arrays (120 KB) used to load without error and then overflow
// the stack when the next setting change wrote the file, at every start.
TEST(PreferencesStoreTest, DeeplyNestedFileIsALoadErrorAndKeptAside)
{
    kb::test::TempDir dir;
    const QString path = pathOf(dir, "preferences.json");
    // The text is well-formed JSON, so only its depth can make it fail. app_theme stands before
    // the nested part to show that nothing from a partly read file is kept.
    const std::string deep = R"({"app_theme":"wreck","x":)" + std::string(60000, '[') + std::string(60000, ']') + "}";
    writeFile(path, deep);

    PreferencesStore store(path);
    EXPECT_TRUE(store.loadError().contains(QStringLiteral("nested deeper than 64 levels")))
        << store.loadError().toStdString();
    EXPECT_FALSE(store.contains("app_theme"));
    EXPECT_FALSE(store.contains("x"));
    EXPECT_EQ(readFile(path), deep);

    EXPECT_EQ(store.setString("app_theme", QStringLiteral("reef")), std::nullopt);
    EXPECT_EQ(readFile(path), R"({"app_theme":"reef"})");
    EXPECT_EQ(readFile(path + ".unreadable"), deep);
    PreferencesStore again(path);
    EXPECT_TRUE(again.loadError().isEmpty());
    EXPECT_EQ(again.getString("app_theme"), QStringLiteral("reef"));

    // A file just inside the bound still loads.
    const std::string deepest = R"({"x":)" + std::string(63, '[') + std::string(63, ']') + "}";
    // The outer object is level 1 and the 63 arrays are levels 2 to 64, so this sits exactly on
    // the limit.
    writeFile(path, deepest);
    PreferencesStore inside(path);
    EXPECT_TRUE(inside.loadError().isEmpty()) << inside.loadError().toStdString();
    EXPECT_TRUE(inside.contains("x"));
    // A change writes the whole document again, so the deepest accepted value must also survive
    // being written.
    EXPECT_EQ(inside.setInt("k", 1), std::nullopt);
    EXPECT_EQ(readFile(path), R"({"x":)" + std::string(63, '[') + std::string(63, ']') + R"(,"k":1})");
}

TEST(PreferencesStoreTest, RefusesNonFiniteAndReportsWriteFailures)
{
    kb::test::TempDir dir;
    PreferencesStore store(pathOf(dir, "p.json"));
    // A NaN is turned down before it reaches memory, unlike the failed write below.
    EXPECT_EQ(store.setDouble("x", std::numeric_limits<double>::quiet_NaN()),
              QStringLiteral("Cannot store a non-finite number under x"));
    EXPECT_FALSE(store.contains("x"));

    // The store's path is a folder: the write fails and says so, the value
    // stays in memory.
    std::filesystem::create_directories(dir.file("taken"));
    PreferencesStore blocked(pathOf(dir, "taken"));
    const auto error = blocked.setInt("k", 5);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith("Cannot write preferences: "));
    EXPECT_EQ(blocked.getInt("k"), 5);
    // The key leaves memory even though the write fails, so an error from remove does not mean the
    // key is still there.
    EXPECT_EQ(blocked.remove("k").has_value(), true);
    EXPECT_FALSE(blocked.contains("k"));
}

TEST(PreferencesStoreTest, CreateFileIfMissingWritesOnlyWhereNoFileIs)
{
    kb::test::TempDir dir;
    const QString fresh = pathOf(dir, "fresh.json");
    PreferencesStore empty(fresh);
    EXPECT_EQ(empty.createFileIfMissing(), std::nullopt);
    EXPECT_EQ(readFile(fresh), "{}");

    // A file the store could not read stays as it is: it may be all the
    // diver's settings, and only a real change moves it aside.
    const QString bad = pathOf(dir, "bad.json");
    writeFile(bad, "{not json");
    PreferencesStore unreadable(bad);
    // Success here only means that a file exists, not that it could be read.
    EXPECT_EQ(unreadable.createFileIfMissing(), std::nullopt);
    EXPECT_EQ(readFile(bad), "{not json");
    EXPECT_FALSE(QFile::exists(bad + ".unreadable"));
}
