// Play files and lists: the three address forms, the list operations and their ownership, the
// duplicate rules, and the one address a local file gets however its path came in.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LumoFS/LumoRecordAddress.h"
#include "player/playfile.h"

namespace {

// Counts the files alive, so that a removed file that is not freed shows.
struct CountedFile : CLumoFile {
    static int alive;
    CountedFile() { ++alive; }
    ~CountedFile() override { --alive; }
};
int CountedFile::alive = 0;

std::unique_ptr<CLumoFile> MakeFile(const std::string& url, bool counted = false) {
    std::unique_ptr<CLumoFile> f(counted ? new CountedFile : new CLumoFile);
    f->SetUrl(url);
    return f;
}

std::string Local(const std::string& path, const std::string& format = "dav") {
    return LumoRecordAddress::ReadFile(format, path).Build();
}

CLumoFileDesc* Desc(const std::string& url) {
    auto* d = new CLumoFileDesc;
    d->SetURI(url.c_str());
    return d;
}

}  // namespace

class TestPlayFile : public QObject {
    Q_OBJECT

private slots:
    void urlForms_data();
    void urlForms();
    void descRoundTrip();
    void addAndRemove();
    void freesWhatLeaves();
    void duplicates_data();
    void duplicates();
    void sameNameOtherFolderPlaysTheNewFile();
    void oneUrlPerFile();
    void namesNotUtf8();
};

void TestPlayFile::urlForms_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("stream");

    const QString local = QString::fromStdString(Local("/rec/a.dav", "DAV"));
    QTest::newRow("local") << local << 1 << 0x0009 << "a.dav"
                           << "/rec/a.dav"
                           << "dav" << 0 << 0;
    QTest::newRow("local, name with & and =")
        << QString::fromStdString(Local("/rec/a&b=c.mp4", "mp4")) << 1 << 0x0009 << "a&b=c.mp4"
        << "/rec/a&b=c.mp4"
        << "mp4" << 0 << 0;
    // A record file is one whatever its name holds.
    QTest::newRow("local, name with a stream's pieces")
        << QString::fromStdString(Local("/rec/rtsp_mode=real_idc=1_ids=1.dav", "dav")) << 1 << 0x0009
        << "rtsp_mode=real_idc=1_ids=1.dav"
        << "/rec/rtsp_mode=real_idc=1_ids=1.dav"
        << "dav" << 0 << 0;
    QTest::newRow("local, relative path") << QString::fromStdString(Local("a.dav")) << 0 << 0x0001 << ""
                                          << ""
                                          << "" << 0 << 0;
    QTest::newRow("local, no format")
        << "filer://local/type=rec&filename=/rec/a.dav" << 0 << 0x0001 << "a.dav"
        << "/rec/a.dav"
        << "" << 0 << 0;
    const QString disk =
        QString::fromStdString(LumoRecordAddress::DiskRecord("usb1", "blk0", "1_2_3_4_5_6.dav").Build());
    QTest::newRow("recorder disk") << disk << 2 << 0x0011 << "lumofs://disk=usb1&idc=5&ids=6" << disk
                                   << "lumofs" << 4 << 5;
    const QString oddDisk =
        QString::fromStdString(LumoRecordAddress::DiskRecord("usb1", "blk0", "clip.dav").Build());
    QTest::newRow("recorder disk, other name")
        << oddDisk << 2 << 0x0011 << "lumofs://disk=usb1&idc=1&ids=1" << oddDisk << "lumofs" << 0 << 0;
    QTest::newRow("stream, rtsp") << "rtsp://10.0.0.5:554/mode=real&idc=1&ids=1" << 4 << 0x0001
                                  << "rtsp://10.0.0.5:554/mode=real&idc=1&ids=1"
                                  << ""
                                  << "quii" << 0 << 0;
    QTest::newRow("stream, rtsp with the mode in the query")
        << "rtsp://viewer:s3cret@127.0.0.1:8554/live?mode=real&idc=1&ids=1" << 4 << 0x0001
        << "rtsp://viewer:****@127.0.0.1:8554/live?mode=real&idc=1&ids=1"
        << ""
        << "quii" << 0 << 0;
    // A camera address without the real-time mode, channel and stream is kept, not recognised.
    QTest::newRow("rtsp camera path") << "rtsp://cam:554/live/main" << 0 << 0x0001 << ""
                                      << ""
                                      << "" << 0 << 0;
    QTest::newRow("rtsp without stream") << "rtsp://cam:554/mode=real&idc=1" << 0 << 0x0001 << ""
                                         << ""
                                         << "" << 0 << 0;
    // The name is what the list shows: the password masked, the URL kept whole.
    QTest::newRow("stream, quii") << "quii://user:pw@10.0.0.5:34567/mode=real&idc=2&ids=1" << 4 << 0x0001
                                  << "quii://user:****@10.0.0.5:34567/mode=real&idc=2&ids=1"
                                  << ""
                                  << "quii" << 0 << 0;
    QTest::newRow("stream, quii without channel") << "quii://10.0.0.5:34567/mode=real" << 0 << 0x0001 << ""
                                                  << ""
                                                  << "" << 0 << 0;
    QTest::newRow("stream, quii without port")
        << "quii://10.0.0.5/mode=real&idc=1&ids=1" << 4 << 0x0001 << "quii://10.0.0.5/mode=real&idc=1&ids=1"
        << ""
        << "quii" << 0 << 0;
    QTest::newRow("rtsp, account without host") << "rtsp://u:p@/x" << 0 << 0x0001 << ""
                                                << ""
                                                << "" << 0 << 0;
    QTest::newRow("rtsp without host") << "rtsp:///x" << 0 << 0x0001 << ""
                                       << ""
                                       << "" << 0 << 0;
    QTest::newRow("garbage") << "hello" << 0 << 0x0001 << ""
                             << ""
                             << "" << 0 << 0;
}

void TestPlayFile::urlForms() {
    QFETCH(QString, url);
    CLumoFile f;
    f.SetUrl(url.toStdString());
    QCOMPARE(QString::fromStdString(f.url), url);
    QTEST(int(f.type), "type");
    QTEST(int(f.flags), "flags");
    QTEST(QString::fromStdString(f.name), "name");
    QTEST(QString::fromStdString(f.path), "path");
    QTEST(QString::fromStdString(f.format), "format");
    QTEST(f.channel, "channel");
    QTEST(f.stream, "stream");
    QCOMPARE(f.GetName() == nullptr, f.name.empty());

    // Setting another address forgets what the first one gave.
    f.SetUrl("hello");
    QCOMPARE(int(f.type), 0);
    QVERIFY(f.path.empty() && f.name.empty() && f.format.empty());
}

void TestPlayFile::descRoundTrip() {
    CLumoFileDesc in;
    in.SetURI(Local("/rec/a.dav").c_str());
    CLumoTime s, e;
    QVERIFY(s.ParseISO8601("2024-05-01T10:00:00"));
    QVERIFY(e.ParseISO8601("2024-05-01T10:30:00"));
    in.SetTimeS(s);
    in.SetTimeE(e);
    in.SetSize(123456789012ULL);
    in.SetResolution(1920, 1080);
    in.SetCodecs(2, 8);
    in.SetFrameRate(25);
    in.SetAttribute(7);
    CLumoFile f;
    QCOMPARE(f.SetFromDesc(nullptr), -4);
    QCOMPARE(f.SetFromDesc(&in), 0);
    QCOMPARE(int(f.type), 1);
    QVERIFY(f.timeS == s && f.timeE == e);
    QCOMPARE(f.length, 123456789012ULL);
    QCOMPARE(int(f.width), 1920);
    QCOMPARE(int(f.height), 1080);
    QCOMPARE(int(f.videoCodec), 2);
    QCOMPARE(int(f.audioCodec), 8);
    QCOMPARE(f.frameRate, 25);

    CLumoFileDesc out;
    QCOMPARE(f.ToDesc(nullptr), -1);
    QCOMPARE(f.ToDesc(&out), 0);
    QCOMPARE(QString(out.GetURI()), QString(in.GetURI()));
    QVERIFY(out.GetTimeS() == s && out.GetTimeE() == e);
    QCOMPARE(out.GetSize(), 123456789012ULL);
    QCOMPARE(int(out.GetAttribute()), 7);

    CLumoFile copy;
    copy.CopyFrom(f);
    QCOMPARE(copy.url, f.url);
    QCOMPARE(copy.name, f.name);
    QCOMPARE(copy.length, f.length);
    QVERIFY(copy.GetList() == nullptr);
}

void TestPlayFile::addAndRemove() {
    CLumoPlayFileList list("Playlist", 0, false), other("Other", 70000, false);
    QCOMPARE(list.GetMaxCount(), 65535u);
    QCOMPARE(other.GetMaxCount(), 65535u);
    std::unique_ptr<CLumoFile> none;
    QCOMPARE(list.AddTail(none), -4);

    auto a = MakeFile(Local("/r/a.dav"));
    CLumoFile* ra = a.get();
    QCOMPARE(list.AddTail(a), 0);
    QVERIFY(!a);
    QCOMPARE(ra->GetList(), &list);
    auto b = MakeFile(Local("/r/b.dav"));
    CLumoFile* rb = b.get();
    QCOMPARE(list.AddTail(b), 0);

    // A file that is in a list can not join another one.
    std::unique_ptr<CLumoFile> stolen(ra);
    QCOMPARE(other.AddTail(stolen), -1);
    QCOMPARE(stolen.release(), ra);

    QCOMPARE(list.GetHead(), ra);
    QCOMPARE(list.GetNext(ra), rb);
    QCOMPARE(list.GetNext(rb), nullptr);
    QCOMPARE(other.GetNext(ra), nullptr);
    QCOMPARE(list.Find(Local("/r/b.dav")), rb);
    QCOMPARE(list.Find(Local("/r/c.dav")), nullptr);

    QVERIFY(!other.Remove(ra));
    QCOMPARE(other.Delete(ra), -1);
    QCOMPARE(list.Delete(nullptr), 0);
    std::unique_ptr<CLumoFile> back = list.Remove(ra);
    QCOMPARE(back.get(), ra);
    QVERIFY(back->GetList() == nullptr);
    QCOMPARE(list.GetCount(), 1);
    QCOMPARE(other.AddTail(back), 0);
    QCOMPARE(other.GetHead(), ra);
    QCOMPARE(list.Delete(rb), 0);
    QVERIFY(list.IsEmpty());

    // Taking one out of the middle keeps the walk whole.
    CLumoFile* walk[3];
    for (CLumoFile*& w : walk) {
        auto f = MakeFile(Local("/r/w.dav"));
        w = f.get();
        QCOMPARE(list.AddTail(f), 0);
    }
    QCOMPARE(list.Delete(walk[1]), 0);
    QCOMPARE(list.GetNext(walk[0]), walk[2]);
    QCOMPARE(list.GetNext(walk[2]), nullptr);
    QCOMPARE(list.Delete(walk[0]), 0);
    QCOMPARE(list.GetHead(), walk[2]);
    QCOMPARE(list.GetNext(walk[2]), nullptr);
    list.RemoveAll();
    // Its nodes come in blocks of 16, all given back when the list is empty.
    QCOMPARE(list.NodeList().GetBlockSize(), 16u);
    QCOMPARE(list.NodeList().GetBlockCount(), 0u);
    for (int i = 0; i < 17; ++i) {
        auto f = MakeFile(Local("/r/n.dav"));
        QCOMPARE(list.AddTail(f), 0);
    }
    QCOMPARE(list.NodeList().GetBlockCount(), 2u);
    QCOMPARE(list.GetAt(16), list.NodeList().GetTailNode()->item);
    while (!list.IsEmpty()) QCOMPARE(list.Delete(list.GetHead()), 0);
    QCOMPARE(list.NodeList().GetBlockCount(), 0u);

    QCOMPARE(list.AddFromDesc(nullptr, nullptr), -1);
    CLumoFileDesc d;
    d.SetURI(Local("/r/d.dav").c_str());
    CLumoFile* added = nullptr;
    QCOMPARE(list.AddFromDesc(&d, &added), 0);
    QCOMPARE(list.GetHead(), added);
}

void TestPlayFile::freesWhatLeaves() {
    QCOMPARE(CountedFile::alive, 0);
    {
        CLumoPlayFileList list("Playlist", 0, false), other("Other", 0, false);
        for (const char* p : {"/r/a.dav", "/r/b.dav", "/r/c.dav", "/r/d.dav"}) {
            auto f = MakeFile(Local(p), true);
            QCOMPARE(list.AddTail(f), 0);
        }
        for (const char* p : {"/r/a.dav", "/r/x.dav"}) {
            auto f = MakeFile(Local(p), true);
            QCOMPARE(other.AddTail(f), 0);
        }
        QCOMPARE(CountedFile::alive, 6);
        QCOMPARE(list.Delete(list.GetHead()), 0);
        QCOMPARE(CountedFile::alive, 5);
        list.Remove(list.GetHead());  // handed back and dropped
        QCOMPARE(CountedFile::alive, 4);
        // /r/c.dav is listed in list: taking it out of other frees it.
        auto c = MakeFile(Local("/r/c.dav"), true);
        QCOMPARE(other.AddTail(c), 0);
        list.DropListedFiles(&other);
        QCOMPARE(other.GetCount(), 2);
        QCOMPARE(CountedFile::alive, 4);
        list.RemoveAll();
        QCOMPARE(CountedFile::alive, 2);
    }
    QCOMPARE(CountedFile::alive, 0);
}

void TestPlayFile::duplicates_data() {
    QTest::addColumn<bool>("allow");
    QTest::addColumn<int>("addedFromDescs");
    QTest::addColumn<int>("addedFromList");
    QTest::newRow("not allowed") << false << 1 << 1;
    QTest::newRow("allowed") << true << 3 << 3;
}

void TestPlayFile::duplicates() {
    QFETCH(bool, allow);
    CLumoPlayFileList list("Playlist", 0, allow);
    auto a = MakeFile(Local("/r/a.dav"));
    QCOMPARE(list.AddTail(a), 0);

    // A listed address, a new one, and the new one again.
    CLumoFileDescList descs(1);
    descs.Append(Desc(Local("/r/a.dav")));
    descs.Append(Desc(Local("/r/b.dav")));
    descs.Append(Desc(Local("/r/b.dav")));
    std::vector<CLumoFile*> added;
    QCOMPARE(list.AddFromDescList(nullptr, &added), -4);
    QCOMPARE(list.AddFromDescList(&descs, &added), 0);
    QTEST(int(added.size()), "addedFromDescs");
    QCOMPARE(list.GetCount(), 1 + int(added.size()));
    QCOMPARE(descs.GetCount(), allow ? 3 : 2);
    for (CLumoFile* f : added) QCOMPARE(f->GetList(), &list);

    CLumoPlayFileList other("Other", 0, true);
    for (const char* p : {"/r/a.dav", "/r/c.dav", "/r/c.dav"}) {
        auto f = MakeFile(Local(p));
        QCOMPARE(other.AddTail(f), 0);
    }
    const int before = list.GetCount();
    added.clear();
    QCOMPARE(list.AddFromList(nullptr, &added), -4);
    QCOMPARE(list.AddFromList(&other, &added), 0);
    QTEST(int(added.size()), "addedFromList");
    QCOMPARE(list.GetCount(), before + int(added.size()));
    for (CLumoFile* f : added) QVERIFY(f->GetList() == &list);
}

void TestPlayFile::sameNameOtherFolderPlaysTheNewFile() {
    CLumoPlayFileList list("Playlist", 0, false);
    auto old = MakeFile(Local("/x/a.dav"));
    CLumoFile* listed = old.get();
    QCOMPARE(list.AddTail(old), 0);

    // Same file name, other folder: a new entry, and the one to play is the new one.
    CLumoFileDescList drop(1);
    drop.Append(Desc(Local("/b/a.dav")));
    CLumoFile* pick = list.AddAndPick(&drop, nullptr);
    QVERIFY(pick);
    QVERIFY(pick != listed);
    QCOMPARE(pick->url, Local("/b/a.dav"));
    QCOMPARE(list.GetCount(), 2);

    // The same address again: nothing added, the listed entry plays.
    CLumoFileDescList again(1);
    again.Append(Desc(Local("/x/a.dav")));
    std::vector<CLumoFile*> added;
    QCOMPARE(list.AddAndPick(&again, &added), listed);
    QVERIFY(added.empty());
    QCOMPARE(list.GetCount(), 2);

    CLumoFileDescList empty(1);
    QCOMPARE(list.AddAndPick(&empty, nullptr), nullptr);
}

void TestPlayFile::oneUrlPerFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("rec/sub"));
    const QString target = dir.path() + "/rec/a b&c.dav";
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(target, dir.path() + "/rec/link.dav"));
    const QString canonical = QFileInfo(target).canonicalFilePath();
    const std::string expected = Local(canonical.toStdString());

    const QString base = dir.path() + "/rec/sub";
    const QStringList forms = {
        target,                                  // from a file dialog
        "../a b&c.dav",                          // relative command-line path
        dir.path() + "/rec/sub/../a b&c.dav",    // unclean path
        dir.path() + "//rec/./a b&c.dav",        // doubled separator
        QUrl::fromLocalFile(target).toString(),  // dropped URL
        dir.path() + "/rec/link.dav",            // a link to the file
    };
    for (const QString& form : forms) QCOMPARE(LocalRecordUrl(form, base), expected);

    CLumoFile f;
    f.SetUrl(expected);
    QCOMPARE(int(f.type), 1);
    QCOMPARE(QString::fromStdString(f.path), canonical);

    // A file that does not exist (yet) still gets its absolute, clean address.
    QCOMPARE(LocalRecordUrl("gone/../b.MP4", base),
             Local(QDir::cleanPath(base + "/b.MP4").toStdString(), "mp4"));
    QVERIFY(LocalRecordUrl(QString(), base).empty());
}

void TestPlayFile::namesNotUtf8() {
    // A name that is not valid UTF-8 keeps its bytes in the address, whichever way it came in.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("rec/sub"));
    const QByteArray folder = QFile::encodeName(dir.path()) + "/rec";
    const QByteArray target = folder + "/caf\xe9.dav";
    const QByteArray twin = folder + "/\xff\xfe/x\x80.dav";  // a folder not UTF-8 either
    QVERIFY(QDir(dir.path()).mkpath("rec/sub"));
    QCOMPARE(::mkdir((folder + "/\xff\xfe").constData(), 0700), 0);
    for (const QByteArray& path : {target, twin, folder + "/.hidden.dav", folder + "/notes.txt"}) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    const QString base = dir.path() + "/rec/sub";
    struct Form {
        const char* how;
        QString text;
        QByteArray bytes;
    };
    const Form forms[] = {
        {"file dialog", QFile::decodeName(target), target},
        {"command line, relative", QFile::decodeName("../caf\xe9.dav"), target},
        {"drop", QString::fromLatin1("file://" + target.toPercentEncoding("/")), target},
        {"carried as an URL", NativeFileUrl(target), target},
        {"folder not UTF-8", QFile::decodeName(twin), twin},
    };
    for (const Form& form : forms) {
        QCOMPARE(NativePath(form.text, base), form.bytes);
        QCOMPARE(LocalRecordUrl(form.text, base), Local(form.bytes.toStdString()));
    }
    CLumoFile f;
    f.SetUrl(Local(target.toStdString()));
    QCOMPARE(int(f.type), 1);
    QCOMPARE(QByteArray::fromStdString(f.path), target);

    // The folder lists both record files with their bytes, and nothing else.
    const QList<QByteArray> files = NativeFolderFiles(
        folder, true, false, [](const QString& suffix) { return suffix == QLatin1String("dav"); });
    QCOMPARE(files, (QList<QByteArray>{target, twin}));

    // An address that came back through a QString finds its file while no other reads alike.
    CLumoPlayFileList list("L", 0, false);
    for (const QByteArray& path : {target, twin}) {
        auto file = std::make_unique<CLumoFile>();
        file->SetUrl(Local(path.toStdString()));
        QCOMPARE(list.AddTail(file), 0);
    }
    const std::string lossy = QString::fromStdString(Local(target.toStdString())).toStdString();
    QCOMPARE(list.FindAddress(Local(target.toStdString())), list.GetAt(0));
    QCOMPARE(list.FindAddress(lossy), list.GetAt(0));
    QCOMPARE(list.Find(lossy), nullptr);
    QCOMPARE(list.FindAddress(Local("/rec/elsewhere.dav")), nullptr);
    auto alike = std::make_unique<CLumoFile>();
    alike->SetUrl(Local((folder + "/caf\xe8.dav").toStdString()));
    QCOMPARE(list.AddTail(alike), 0);
    QCOMPARE(list.FindAddress(lossy), nullptr);

    // Two names that read alike: the lost bytes can not be told, and no other file is taken.
    const QByteArray other = folder + "/caf\xe8.dav";
    const int fd = ::open(other.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);
    const QByteArray guessed = NativePath(QFile::decodeName(target), base);
    QVERIFY(guessed != target && guessed != other);
}

QTEST_GUILESS_MAIN(TestPlayFile)
#include "tst_playfile.moc"
