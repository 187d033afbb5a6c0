// Every spelling of one configuration file shares its lock: the long and
// the 8.3 name of its folder, and a drive letter that stands for the folder
// (as SUBST makes one), before and after the file exists.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os/windows/system_calls.h"
#include "windows_test_support.h"

namespace {

// The system's own primitives, called as the run calls them.
const UpdateRunPlatform native = NativeUpdateRunPlatform();

// The name of each mutex the lock asks for.
std::vector<std::u16string> mutexNames;

HANDLE WINAPI RecordingCreateMutex(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name) {
    mutexNames.push_back(FromWide(name));
    return ::CreateMutexW(security, initialOwner, name);
}

// The mutex name the lock takes for a path.
std::u16string LockNameOf(const std::u16string& path) {
    WindowsSystemCalls recording = RealWindowsSystemCalls();
    recording.createMutex = RecordingCreateMutex;
    ActiveWindowsSystemCalls() = recording;
    mutexNames.clear();
    ConfigurationLock lock = native.lockConfiguration(path, WaitForever);
    ActiveWindowsSystemCalls() = RealWindowsSystemCalls();
    EXPECT_TRUE(lock.held) << U8(lock.reason);
    native.unlockConfiguration(lock);
    return mutexNames.size() == 1 ? mutexNames.front() : std::u16string();
}

// A drive letter that stands for a folder, as SUBST or a mapped drive makes
// one: given by the test that set it up (under Wine, a link in the prefix's
// dosdevices folder) as DROVIK_TEST_DRIVE=Q: and DROVIK_TEST_DRIVE_FOLDER,
// the folder's path by another drive. Empty when none was set up.
std::u16string EnvironmentValue(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? FromWide(value) : std::u16string();
}

struct Holder {
    std::u16string path;
    volatile LONG got = 0;
};

DWORD WINAPI TakeTheLock(LPVOID parameter) {
    Holder& self = *static_cast<Holder*>(parameter);
    ConfigurationLock lock = native.lockConfiguration(self.path, WaitForever);
    ::InterlockedExchange(&self.got, lock.held ? 1 : 2);
    native.unlockConfiguration(lock);
    return 0;
}

TEST(ConfigurationLock, IsSharedByEverySpellingOfTheFile) {
    std::u16string folder = NewFolder("a folder with a long name");
    std::vector<std::u16string> spellings;
    const std::u16string drive = EnvironmentValue(L"DROVIK_TEST_DRIVE");
    if (!drive.empty()) {
        RemoveFolder(folder);
        folder = EnvironmentValue(L"DROVIK_TEST_DRIVE_FOLDER") + u"\\";
        spellings.push_back(drive);
    }
    const std::u16string longFolder = folder.substr(0, folder.size() - 1);
    wchar_t shortFolder[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameW(Wide(longFolder), shortFolder, MAX_PATH), 0u) << U8(longFolder);
    ASSERT_NE(U8(FromWide(shortFolder)), U8(longFolder)) << "the file system gave no 8.3 name";
    spellings.push_back(FromWide(shortFolder));
    spellings.push_back(longFolder);

    for (const bool fileThere : {false, true}) {
        if (fileThere) {
            ASSERT_TRUE(WriteBytes(folder + u"Drovik.ini", "[General]\r\n"));
        }
        SCOPED_TRACE(fileThere ? "the file there" : "no file yet");
        const std::u16string expected = LockNameOf(longFolder + u"\\Drovik.ini");
        ASSERT_FALSE(expected.empty());
        for (const std::u16string& spelling : spellings) {
            SCOPED_TRACE(U8(spelling));
            EXPECT_EQ(U8(LockNameOf(spelling + u"\\Drovik.ini")), U8(expected));
            EXPECT_EQ(U8(LockNameOf(spelling + u"\\DROVIK.INI")), U8(expected));
        }
    }

    // And the lock taken by one spelling holds a run that uses another.
    ConfigurationLock lock = native.lockConfiguration(longFolder + u"\\Drovik.ini", WaitForever);
    ASSERT_TRUE(lock.held) << U8(lock.reason);
    Holder other{spellings.front() + u"\\Drovik.ini", 0};
    const HANDLE thread = ::CreateThread(nullptr, 0, TakeTheLock, &other, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(::WaitForSingleObject(thread, 500), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the other spelling did not wait";
    native.unlockConfiguration(lock);
    EXPECT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(other.got, 1);
    ::CloseHandle(thread);

    ::DeleteFileW(Wide(folder + u"Drovik.ini"));
    if (drive.empty()) RemoveFolder(folder);
}

struct LimitedWait {
    std::u16string path;
    ConfigurationLock lock;
};

DWORD WINAPI WaitAMoment(LPVOID parameter) {
    LimitedWait& self = *static_cast<LimitedWait*>(parameter);
    self.lock = native.lockConfiguration(self.path, 200);
    native.unlockConfiguration(self.lock);
    return 0;
}

// A wait with a limit ends busy while another run holds the file, and takes
// the lock once it is free: the run says the wait after such a first try.
TEST(ConfigurationLock, AWaitWithALimitEndsBusyWhileAnotherHoldsIt) {
    const std::u16string folder = NewFolder("limited wait");
    const std::u16string path = folder + u"Drovik.ini";
    ConfigurationLock held = native.lockConfiguration(path, WaitForever);
    ASSERT_TRUE(held.held) << U8(held.reason);
    for (const bool free : {false, true}) {
        SCOPED_TRACE(free ? "free" : "held by another");
        if (free) native.unlockConfiguration(held);
        LimitedWait other{path, {}};
        const HANDLE thread = ::CreateThread(nullptr, 0, WaitAMoment, &other, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        ::CloseHandle(thread);
        EXPECT_EQ(other.lock.busy, !free);
        EXPECT_EQ(other.lock.reason, u"");
    }
    RemoveFolder(folder);
}

// The notice of a wait goes when the run closes it, whether or not the
// system could show it, and nobody's answer is made up meanwhile.
TEST(WaitingNotice, GoesWhenTheWaitEndsAndIsNotAnsweredByItself) {
    WaitingNotice notice = native.showWaitingNotice(u"Waiting for another run of the updater to finish\u2026",
                                                    u"Drovik Ini updater");
    ::Sleep(300);
    EXPECT_FALSE(native.waitingNoticeAnswered(notice));
    native.closeWaitingNotice(notice);
    EXPECT_EQ(notice.handle, -1);
    EXPECT_FALSE(native.waitingNoticeAnswered(notice));
}

}  // namespace
