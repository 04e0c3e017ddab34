/*
 * Tests the backup feature by driving a BackupController from a fixture that shows a main widget
 * and records what the progress window displays at each progressChanged signal. Each test writes
 * patterned files into a temporary card folder, runs a backup into a target folder and then checks
 * bytes, entries, bar positions, status text, event-log lines and message boxes. Failures come
 * from removed sources, folders in the way, full or read-only tmpfs mounts and a second start
 * while one runs. BarMaximum, BarPosition, ProgressText and CopyProgress are also called directly,
 * with no window, and the folder dialog is answered by a timer while it blocks.
 */
#include "AppGlobals.h"
#include "BackupController.h"
#include "BackupTestSupport.h"
#include "BackupThread.h"
#include "CBackupProgress.h"
#include "CNoFlickerStatic.h"
#include "EventLog.h"
#include "SelectFolder.h"
#include "Strings.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace velk;
using namespace velk::test;

namespace {

// What the window showed at one progress step.
struct Shown {
    // One record per progress step, copied from the bar and status text right away, so checks can
    // see the whole sequence that was shown and not only the final state.
    int position;
    int maximum;
    QString text;
};

class BackupTest : public ::testing::Test {
protected:
    // catalogueMode is a global that SourceFolderFollowsTheCatalogueMode changes, so it is reset
    // for each test; the progress connection exists before any backup starts, so no step goes
    // unrecorded.
    void SetUp() override {
        Globals().catalogueMode = false;
        QDir().mkpath(Source());
        QDir().mkpath(Target());
        m_main.resize(400, 300);
        m_main.show();
        // Held by unique_ptr so that TeardownWhileCopyingLeavesNoPartialFile can destroy the
        // controller in the middle of a copy.
        m_controller = std::make_unique<BackupController>(&m_main);
        QObject::connect(m_controller.get(), &BackupController::progressChanged, [this] {
            CBackupProgress* window = m_controller->ProgressWindow();
            m_shown.push_back({window->progressBar()->value(), window->progressBar()->maximum(),
                               window->statusText()->text()});
        });
    }
    // Any message box a failed check left open is answered before the controller goes, so no modal
    // box carries over into the next test.
    void TearDown() override {
        for (QMessageBox* box : VisibleMessageBoxes())
            ClickOk(box);
        m_controller.reset();
    }

    // Both folders live under m_root, a QTemporaryDir, and go away with the fixture.
    QString Source() const { return m_root.filePath("card"); }
    QString Target() const { return m_root.filePath("backup"); }
    QString InSource(const QString& name) const { return Source() + "/" + name; }
    QString InTarget(const QString& name) const { return Target() + "/" + name; }

    // Starts a backup of names from the source to target and waits for its end.
    bool Run(const QStringList& names, const QString& target) {
        QSignalSpy finished(m_controller.get(), &BackupController::backupFinished);
        // A refused start returns false at once, without waiting for a finish that will never
        // come.
        if (!m_controller->StartBackup(names, Source(), target)) return false;
        EXPECT_FALSE(m_controller->ProgressWindow()->doneButton()->isEnabled());
        EXPECT_TRUE(m_controller->ProgressWindow()->isVisible());
        // The wait is bounded at 60 s; the result is the first argument of the first
        // backupFinished, and false if none arrived.
        EXPECT_TRUE(finished.wait(60000));
        return !finished.isEmpty() && finished.first().at(0).toBool();
    }

    QTemporaryDir m_root;
    QWidget m_main;
    std::unique_ptr<BackupController> m_controller;
    std::vector<Shown> m_shown;
};

TEST_F(BackupTest, ThreeFilesFillTheBarInThirdsAndReplaceAnEarlierCopy) {
    const QStringList names{"a_N.mp4", "b_E.mp4", "c_U.mp4"};
    for (int i = 0; i < 3; ++i)
        WriteFile(InSource(names[i]), Pattern((5 << 20) + i, i));
    // An earlier, shorter b_E.mp4 in the target, which the backup must replace.
    WriteFile(InTarget("b_E.mp4"), Pattern(1000, 9));
    EventLogCapture log;
    // What the X server shows of the window while it copies and when it is done, for a look
    // by hand.
    const QString shot = qEnvironmentVariable("VELK_BACKUP_SCREENSHOT");
    // Repaints first so the grab shows the current state; window id 0 grabs from the whole screen,
    // cut to the frame geometry including the title bar.
    auto grab = [this](const QString& path) {
        CBackupProgress* window = m_controller->ProgressWindow();
        window->repaint();
        const QRect frame = window->frameGeometry();
        QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(path);
    };
    if (!shot.isEmpty())
        QObject::connect(m_controller.get(), &BackupController::progressChanged, [&](int percent) {
            if (percent == 33) grab(shot + "-copying.png");
        });

    ASSERT_TRUE(Run(names, Target()));

    if (!shot.isEmpty()) {
        // Gives the done state time to paint before the second grab.
        QTest::qWait(200);
        grab(shot + "-done.png");
    }
    for (const QString& name : names)
        EXPECT_TRUE(ReadFile(InTarget(name)) == ReadFile(InSource(name))) << name.toStdString();
    // Exactly the three names: the earlier b_E.mp4 was replaced, and no temporary file is left.
    EXPECT_EQ(Entries(Target()), names);

    // Each file's end is shown: the bar at a third, two thirds and full; the text's percentage
    // is the overall one.
    std::vector<Shown> ends(3);
    // A later matching step overwrites an earlier one, so each entry ends up as the last step
    // shown for that file.
    for (const Shown& s : m_shown)
        for (int i = 0; i < 3; ++i)
            if (s.text.startsWith(names[i] + ",")) ends[i] = s;
    // The percentage is the total over the file count, truncated: 100 of 300 gives 33 and 200 of
    // 300 gives 66.
    EXPECT_EQ(ends[0].text, "a_N.mp4,  33 %");
    EXPECT_EQ(ends[1].text, "b_E.mp4,  66 %");
    EXPECT_EQ(ends[2].text, "c_U.mp4,  100 %");
    for (int i = 0; i < 3; ++i) {
        // The bar counts 100 per file, so the maximum is 300 and each file's end sits at 100, 200
        // and 300.
        EXPECT_EQ(ends[i].position, 100 * (i + 1));
        EXPECT_EQ(ends[i].maximum, 300);
    }
    // The bar never moves back between steps.
    for (std::size_t i = 1; i < m_shown.size(); ++i)
        EXPECT_GE(m_shown[i].position, m_shown[i - 1].position);

    CBackupProgress* window = m_controller->ProgressWindow();
    EXPECT_EQ(window->windowTitle(), kBackupTitle);
    EXPECT_TRUE(window->doneButton()->isEnabled());
    EXPECT_EQ(m_controller->backupDonePercent(), 300);
    EXPECT_EQ(m_controller->backupCurrentName(), "c_U.mp4");
    EXPECT_TRUE(VisibleMessageBoxes().isEmpty());

    const QStringList lines = log.Lines();
    EXPECT_TRUE(lines.contains("backup 33"));
    EXPECT_TRUE(lines.contains("backup 66"));
    // The last backup line is "backup done" and the one just before it is "backup 100".
    EXPECT_EQ(lines.filter("backup ").last(), "backup done");
    EXPECT_EQ(lines.filter("backup ").mid(lines.filter("backup ").size() - 2, 1),
              QStringList{"backup 100"});

    QTest::mouseClick(window->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(BackupTest, SourceFolderFollowsTheCatalogueMode) {
    // The same names in the card's three folders and at the top of the folder, with different
    // contents, so the copy shows where each came from.
    const QStringList names{"1_N.mp4", "2_E.avi", "3_U.mp4", "4_N.avi"};
    const QStringList folders{"ory_rec", "evt_rec", "usr_rec", "ory_rec"};
    for (int i = 0; i < names.size(); ++i) {
        QDir().mkpath(InSource(folders[i]));
        WriteFile(InSource(folders[i] + "/" + names[i]), Pattern(2000 + i, 10 + i));
        WriteFile(InSource(names[i]), Pattern(3000 + i, 20 + i));
    }
    for (const bool catalogue : {true, false}) {
        SCOPED_TRACE(catalogue ? "card catalogue" : "folder opened by hand");
        // Each round starts from an empty target, so a copy left by the first round cannot pass
        // for the second.
        QDir(Target()).removeRecursively();
        QDir().mkpath(Target());
        Globals().catalogueMode = catalogue;
        ASSERT_TRUE(Run(names, Target()));
        for (int i = 0; i < names.size(); ++i) {
            // In catalogue mode each name is read from its card folder, otherwise from the top of
            // the source.
            const QString from = catalogue ? folders[i] + "/" + names[i] : names[i];
            EXPECT_TRUE(ReadFile(InTarget(names[i])) == ReadFile(InSource(from)))
                << names[i].toStdString();
        }
    }
}

// Checks the state a backup of a_N.mp4, b_N.mp4, c_N.mp4 must leave when b_N.mp4 failed:
// the first copied whole, the earlier b_N.mp4 (or the folder of that name) untouched, nothing
// of the third, no temporary file, one message, "Done" enabled.
void ExpectStoppedAtTheSecond(BackupController& controller, const QString& target,
                              const QByteArray& first, const QStringList& entriesBefore,
                              const QByteArray& earlierSecond, const QStringList& lines) {
    EXPECT_TRUE(ReadFile(target + "/a_N.mp4") == first);
    QStringList expected = entriesBefore;
    // The first file is added only if it was not there before; the list is then sorted to compare
    // with Entries.
    if (!expected.contains("a_N.mp4")) expected << "a_N.mp4";
    expected.sort();
    EXPECT_EQ(Entries(target), expected);
    // In the folder fault b_N.mp4 is a directory, and the file inside it must be untouched.
    if (QFileInfo(target + "/b_N.mp4").isDir()) {
        EXPECT_TRUE(ReadFile(target + "/b_N.mp4/inside") == earlierSecond);
    } else {
        EXPECT_TRUE(ReadFile(target + "/b_N.mp4") == earlierSecond);
    }
    EXPECT_TRUE(controller.ProgressWindow()->doneButton()->isEnabled());
    EXPECT_TRUE(controller.ProgressWindow()->isVisible());
    // 100 means exactly one file completed before the failure.
    EXPECT_EQ(controller.backupDonePercent(), 100);
    EXPECT_TRUE(lines.contains("backup failed b_N.mp4"));
    EXPECT_FALSE(lines.contains("backup done"));

    const QList<QMessageBox*> boxes = VisibleMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), kBackupFailedText);
    EXPECT_EQ(boxes[0]->informativeText(), "b_N.mp4");
    // The window names the file that failed, not the last step of the one before it.
    EXPECT_EQ(controller.ProgressWindow()->statusText()->text(),
              QStringLiteral("b_N.mp4,  ") + kBackupFailedText);
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
    // The failure box is the active modal widget, not hidden behind the progress window.
    EXPECT_EQ(QApplication::activeModalWidget(), boxes[0]);
    ClickOk(boxes[0]);
    EXPECT_TRUE(VisibleMessageBoxes().isEmpty());
}

TEST_F(BackupTest, FailureOnTheSecondOfThreeKeepsTheFirstAndTheEarlierFile) {
    enum Fault { SourceRemoved, NameIsAFolderInTarget };
    for (const Fault fault : {SourceRemoved, NameIsAFolderInTarget}) {
        SCOPED_TRACE(fault == SourceRemoved ? "source removed" : "name is a folder in target");
        // Each fault starts from an empty target so the two rounds cannot affect each other.
        QDir(Target()).removeRecursively();
        QDir().mkpath(Target());
        const QByteArray first = Pattern(3 << 20, 1);
        WriteFile(InSource("a_N.mp4"), first);
        WriteFile(InSource("b_N.mp4"), Pattern(3 << 20, 2));
        WriteFile(InSource("c_N.mp4"), Pattern(3 << 20, 3));
        const QByteArray earlier = Pattern(1000, 4);
        // The source b_N.mp4 is removed after it was written, so the copy fails on a missing
        // source while an earlier copy waits in the target.
        if (fault == SourceRemoved) {
            QFile::remove(InSource("b_N.mp4"));
            WriteFile(InTarget("b_N.mp4"), earlier);
        } else {
            // A folder with the file's name blocks writing the copy; its content must survive.
            QDir().mkpath(InTarget("b_N.mp4"));
            WriteFile(InTarget("b_N.mp4/inside"), earlier);
        }
        const QStringList before = Entries(Target());
        EventLogCapture log;

        EXPECT_FALSE(Run({"a_N.mp4", "b_N.mp4", "c_N.mp4"}, Target()));

        ExpectStoppedAtTheSecond(*m_controller, Target(), first, before, earlier, log.Lines());
    }
}

TEST_F(BackupTest, TargetDiskFillingUpOnTheSecondKeepsTheFirstAndTheEarlierFile) {
    // A 1 MiB tmpfs: a_N.mp4 at 200 KiB fits beside the 1000-byte earlier file, b_N.mp4 at 2 MiB
    // cannot, and c_N.mp4 at 10 KiB would fit but must not be copied.
    TmpfsMount disk(Target(), "size=1m");
    // Skipped when the mount cannot be made, rather than failed.
    if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    const QByteArray first = Pattern(200 << 10, 1);
    WriteFile(InSource("a_N.mp4"), first);
    WriteFile(InSource("b_N.mp4"), Pattern(2 << 20, 2));
    WriteFile(InSource("c_N.mp4"), Pattern(10 << 10, 3));
    const QByteArray earlier = Pattern(1000, 4);
    WriteFile(InTarget("b_N.mp4"), earlier);
    const QStringList before = Entries(Target());
    EventLogCapture log;

    EXPECT_FALSE(Run({"a_N.mp4", "b_N.mp4", "c_N.mp4"}, Target()));

    ExpectStoppedAtTheSecond(*m_controller, Target(), first, before, earlier, log.Lines());
}

TEST_F(BackupTest, UnwritableTargetFailsOnceAndTheProgramGoesOn) {
    TmpfsMount disk(Target(), "size=1m", /*readOnly=*/true);
    if (!disk.mounted()) GTEST_SKIP() << disk.failure();
    WriteFile(InSource("a_N.mp4"), Pattern(4096, 1));
    const QString other = m_root.filePath("other");
    QDir().mkpath(other);
    // A successful run first, so the status text shows "100 %" before the failing run.
    ASSERT_TRUE(Run({"a_N.mp4"}, other));

    // It fails before its first step: the window names the file, not the earlier "100 %".
    EXPECT_FALSE(Run({"a_N.mp4"}, Target()));

    // Nothing at all is written into the read-only mount.
    EXPECT_TRUE(Entries(Target()).isEmpty());
    EXPECT_EQ(m_controller->ProgressWindow()->statusText()->text(),
              QStringLiteral("a_N.mp4,  ") + kBackupFailedText);
    ASSERT_EQ(VisibleMessageBoxes().size(), 1);
    ClickOk(VisibleMessageBoxes().first());
    EXPECT_TRUE(m_controller->ProgressWindow()->doneButton()->isEnabled());
    // The next backup, to a writable folder, runs as usual.
    EXPECT_TRUE(Run({"a_N.mp4"}, other));
    EXPECT_TRUE(ReadFile(other + "/a_N.mp4") == ReadFile(InSource("a_N.mp4")));
}

// What a viewer killed while it copied left in the folder: the next backup there removes its
// own leftovers from before this run that nobody holds open, and nothing else.
TEST_F(BackupTest, LeftoversOfAKilledCopyAreRemovedByTheNextBackupIntoThatFolder) {
    // removed is the expected outcome for that leftover after the next backup.
    struct Leftover {
        const char* name;
        bool old;  // written before this process started
        bool held; // open in a process
        bool removed;
    };
    // Only an old, unheld file with the .velk-copy- prefix is removed; a held one, a fresh one and
    // one with another prefix stay.
    const Leftover leftovers[] = {
        {".velk-copy-5f3a9c", true, false, true},
        {".velk-copy-held", true, true, false},
        {".velk-copy-fresh", false, false, false},
        {".velk-other-5f3a9c", true, false, false},
    };
    WriteFile(InSource("a_N.mp4"), Pattern(4096, 1));
    std::vector<std::unique_ptr<QFile>> open;
    for (const Leftover& l : leftovers) {
        WriteFile(InTarget(l.name), Pattern(1000, 2));
        if (l.old) {
            QFile file(InTarget(l.name));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // The modification time is set an hour back, before this process started.
            file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                             QFileDevice::FileModificationTime);
        }
        if (l.held) {
            // Kept open in the vector until the test ends, so the file is held while the backup
            // runs.
            open.push_back(std::make_unique<QFile>(InTarget(l.name)));
            ASSERT_TRUE(open.back()->open(QIODevice::ReadOnly));
        }
    }

    ASSERT_TRUE(Run({"a_N.mp4"}, Target()));

    for (const Leftover& l : leftovers)
        EXPECT_EQ(QFile::exists(InTarget(l.name)), !l.removed) << l.name;
    EXPECT_TRUE(ReadFile(InTarget("a_N.mp4")) == ReadFile(InSource("a_N.mp4")));
}

TEST_F(BackupTest, SecondBackupWhileOneRunsIsRefusedAndChangesNothing) {
    WriteFile(InSource("a_N.mp4"), Pattern(4 << 20, 1));
    WriteFile(InSource("b_N.mp4"), Pattern(4 << 20, 2));
    const QString second = m_root.filePath("second");
    QDir().mkpath(second);
    QSignalSpy finished(m_controller.get(), &BackupController::backupFinished);

    // Without a return to the event loop between them the first cannot have ended yet.
    ASSERT_TRUE(m_controller->StartBackup({"a_N.mp4"}, Source(), Target()));
    // Refused because the first cannot have finished without the event loop.
    EXPECT_FALSE(m_controller->StartBackup({"b_N.mp4"}, Source(), second));
    // The refusal leaves the running backup's names and target as they were.
    EXPECT_EQ(m_controller->backupNames(), QStringList{"a_N.mp4"});
    EXPECT_EQ(m_controller->backupTarget(), Target());

    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(finished.first().at(0).toBool());
    EXPECT_EQ(Entries(Target()), QStringList{"a_N.mp4"});
    EXPECT_TRUE(Entries(second).isEmpty());
    // The one box is the refusal; the first backup itself succeeded and shows none.
    const QList<QMessageBox*> boxes = VisibleMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), BackupController::RefusalText());
    ClickOk(boxes[0]);
    // The last step shown belongs to the first backup, since the refused one produced no steps.
    EXPECT_EQ(m_shown.back().text, "a_N.mp4,  100 %");

    // Once it is over the next one starts.
    EXPECT_TRUE(Run({"b_N.mp4"}, second));
    EXPECT_EQ(Entries(second), QStringList{"b_N.mp4"});
}

// The main window's teardown while a copy runs: the copy ends cleanly at its next chunk, and
// the steps still queued for the controller go with it.
TEST_F(BackupTest, TeardownWhileCopyingLeavesNoPartialFile) {
    // 64 MiB, so the copy is still running after the 5 ms wait.
    const QByteArray big = Pattern(64 << 20, 1);
    WriteFile(InSource("a_N.mp4"), big);
    ASSERT_TRUE(m_controller->StartBackup({"a_N.mp4"}, Source(), Target()));
    QTest::qWait(5);
    // Destroys the controller mid-copy; the 50 ms wait lets queued steps and the copy's end run.
    m_controller.reset();
    QTest::qWait(50);
    const QStringList left = Entries(Target());
    // Either nothing or the complete file, never a partial file or a temporary leftover.
    EXPECT_TRUE(left.isEmpty() || left == QStringList{"a_N.mp4"}) << left.join(' ').toStdString();
    if (!left.isEmpty()) {
        EXPECT_TRUE(ReadFile(InTarget("a_N.mp4")) == big);
    }
}

TEST_F(BackupTest, LongListOfSmallAndEmptyFilesFillsTheBarExactly) {
    QStringList names;
    for (int i = 0; i < 700; ++i) {
        names << QStringLiteral("%1_N.mp4").arg(i, 4, 10, QLatin1Char('0'));
        // Files alternate between 0 and 100 bytes, so empty files are counted as well.
        WriteFile(InSource(names.back()), Pattern(i % 2 ? 100 : 0, i));
    }
    ASSERT_TRUE(Run(names, Target()));
    EXPECT_EQ(Entries(Target()).size(), 700);
    ASSERT_FALSE(m_shown.empty());
    // 700 files at 100 each would make 70000, above 65535, so the bar is capped and still fills
    // exactly.
    EXPECT_EQ(m_shown.back().maximum, 65535);
    EXPECT_EQ(m_shown.back().position, 65535);
    EXPECT_EQ(m_shown.back().text, "0699_N.mp4,  100 %");
    // The done count itself is not capped: 700 times 100.
    EXPECT_EQ(m_controller->backupDonePercent(), 70000);
}

TEST(BackupBar, PositionAndTextByFileCount) {
    struct Case {
        int files;
        std::int64_t total;
        int maximum;
        int position;
        const char* text;
    };
    // 655 files make 65500, which fits; 656 make 65600, which does not, so the maximum is 65535
    // and 32800 scales to 32800*65535/65600 = 32767.5, truncated to 32767; 299 of 300 shows 99,
    // not 100.
    const Case cases[] = {
        {1, 0, 100, 0, "x,  0 %"},
        {3, 100, 300, 100, "x,  33 %"},
        {3, 299, 300, 299, "x,  99 %"},
        {655, 65500, 65500, 65500, "x,  100 %"},
        {656, 32800, 65535, 32767, "x,  50 %"},
        {656, 65600, 65535, 65535, "x,  100 %"},
        {100000, 10000000, 65535, 65535, "x,  100 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        EXPECT_EQ(BarMaximum(c.files), c.maximum);
        EXPECT_EQ(BarPosition(c.total, c.files), c.position);
        EXPECT_EQ(ProgressText("x", c.total, c.files), c.text);
    }
    // A name containing %1 comes out literally: 150 over 3 files gives 50 %.
    EXPECT_EQ(ProgressText("100%1_N.mp4", 150, 3), "100%1_N.mp4,  50 %");
}

// Counts the steps a run hands over.
struct CountingReceiver : BackupReceiver {
    std::vector<BackupStep> steps;
    void OnStep(const BackupStep& step) override { steps.push_back(step); }
    void OnFinished(bool, const QString&, const QString&) override {}
};

TEST(BackupSteps, IntermediateStepsAreThrottledAndEachFilesLastIsKept) {
    // "/nowhere" is never touched: CopyProgress is called directly with made-up byte counts.
    const BackupJob job{{"a_N.mp4", "b_N.mp4"}, "/nowhere", "/nowhere", false};
    CountingReceiver receiver;
    BackupRun run{job, receiver, QString()};
    QElapsedTimer clock;
    clock.start();
    for (const char* name : {"a_N.mp4", "b_N.mp4"}) {
        run.backupCurrentName = name;
        // 1001 calls per file; only the last, 1000000 of 1000000 bytes, answers Quiet.
        for (int i = 0; i <= 1000; ++i) {
            const CopyAnswer answer = CopyProgress(1000000, i * 1000, run);
            EXPECT_EQ(answer, i == 1000 ? CopyAnswer::Quiet : CopyAnswer::Continue);
        }
    }
    const qint64 elapsed = clock.elapsed();
    // A first step, each file's last, and at most one per interval in between.
    EXPECT_LE(receiver.steps.size(), std::size_t(3 + elapsed / kStepInterval.count()));
    ASSERT_GE(receiver.steps.size(), 3u);
    // Two files at 100 each give 200 for both the total and the done percent.
    EXPECT_EQ(receiver.steps.back().total, 200);
    EXPECT_EQ(receiver.steps.back().donePercent, 200);
    int lastOfFirst = 0;
    for (const BackupStep& step : receiver.steps)
        if (step.currentName == "a_N.mp4") lastOfFirst = int(step.total);
    // The last step of a_N.mp4 was kept, ending it at its full 100.
    EXPECT_EQ(lastOfFirst, 100);
}

// Answers the folder dialog with real input once it is up: Cancel, or the path typed into its
// edit box and Enter.
void AnswerFolderDialog(const QString& typed) {
    // Re-arms itself every 50 ms until a QFileDialog is the active modal widget.
    QTimer::singleShot(50, [typed] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return AnswerFolderDialog(typed);
        EXPECT_EQ(dialog->windowTitle(), kSelectFolderTitle);
        if (typed.isEmpty()) {
            QPushButton* cancel =
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
            QTest::mouseClick(cancel, Qt::LeftButton);
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        edit->clear();
        QTest::keyClicks(edit, typed);
        // The dialog fills its folder view in the background and may put its own text into the
        // edit box meanwhile (seen on a loaded machine): typed again until the text stands.
        if (edit->text() != typed) return AnswerFolderDialog(typed);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

TEST_F(BackupTest, FolderChoiceCancelledCopiesNothingAndShowsNoWindow) {
    WriteFile(InSource("a_N.mp4"), Pattern(1000, 1));
    const QString chosenFolder = m_root.filePath("chosen");
    QDir().mkpath(chosenFolder);
    // One round cancels the dialog and the other types an existing folder.
    for (const QString& typed : {QString(), chosenFolder}) {
        SCOPED_TRACE(typed.isEmpty() ? "cancelled" : "typed");
        AnswerFolderDialog(typed);
        // SelectFolder blocks in the dialog's own event loop, which is where the timer answers it.
        const QString chosen = SelectFolder(&m_main);
        EXPECT_EQ(chosen, typed);
        // What the list panel does with the answer.
        if (!chosen.isEmpty()) {
            QSignalSpy finished(m_controller.get(), &BackupController::backupFinished);
            ASSERT_TRUE(m_controller->StartBackup({"a_N.mp4"}, Source(), chosen));
            ASSERT_TRUE(finished.wait(60000));
        }
        // The progress window shows only when a folder was chosen and a backup ran.
        EXPECT_EQ(m_controller->ProgressWindow()->isVisible(), !chosen.isEmpty());
        EXPECT_EQ(Entries(chosenFolder).size(), chosen.isEmpty() ? 0 : 1);
    }
}

} // namespace
