// The List command: rebuilds the catalogue from the site's four index pages.

#include "app/SorvaneUnit.h"

#include "app/TCheckListBox.h"
#include "catalogue/LinkExtractor.h"
#include "catalogue/LinkRules.h"
#include "net/HttpClient.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>

#include <optional>

namespace {

// The application-wide cursor: one setting, not a stack, so a nested List
// that sets it back to the default leaves the default.
void SetScreenCursor(short cursor)
{
    if (cursor == crDefault) {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        return;
    }
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

// A sample page: every "../zip/" archive link it holds, in page order.
void AddPageArchives(const QStringList& lines, TCheckListBox* target)
{
    sorvane::WalkPageElements(sorvane::JoinPageLines(lines), [target](const sorvane::PageElement& element) {
        if (element.tagName == QLatin1String("A") && element.href) {
            if (const auto entry = sorvane::PageArchiveEntry(sorvane::CleanLink(*element.href)))
                target->Add(*entry);
        }
        QCoreApplication::processEvents();
    });
}

} // namespace

void TForm1::AddSectionArchives(const QStringList& lines)
{
    sorvane::WalkPageElements(sorvane::JoinPageLines(lines), [this](const sorvane::PageElement& element) {
        if (element.tagName == QLatin1String("A") && element.href) {
            if (const auto entry = sorvane::SectionArchiveEntry(sorvane::CleanLink(*element.href)))
                CheckListBox1->Add(*entry);
        }
        QCoreApplication::processEvents();
    });
}

void TForm1::AddMiscArchives(const QStringList& lines)
{
    QStringList pageLines;
    sorvane::WalkPageElements(sorvane::JoinPageLines(lines), [this, &pageLines](const sorvane::PageElement& element) {
        if (element.tagName == QLatin1String("A") && element.href) {
            const QString link = sorvane::CleanLink(*element.href);
            if (sorvane::IsMiscSamplePageLink(link)) {
                pageLines = sorvane::SplitPageLines(IdHTTP1->Get(site_.SamplePageUrl(link)));
                AddPageArchives(pageLines, CheckListBox1);
            }
        }
        QCoreApplication::processEvents();
    });
}

void TForm1::Button1Click()
{
    Button2->setEnabled(false);
    Button3->setEnabled(false);

    const auto& pages = sorvane::SiteLayout::IndexPages();
    QStringList urls;
    for (const auto& page : pages)
        urls << site_.IndexPageUrl(page);

    CheckListBox1->Clear();
    QFont listFont(QStringLiteral("Courier New"));
    listFont.setPointSize(9);
    CheckListBox1->setFont(listFont);
    CheckListBox1->SetFixedRowHeight(15);

    CheckListBox1->BeginUpdate();
    ProgressBar1->setValue(0);
    ApplyBytePosition(0);
    SetScreenCursor(crHourGlass);

    bool allPages = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QStringList lines;
        try {
            lines = sorvane::SplitPageLines(IdHTTP1->Get(urls[static_cast<int>(i)]));
            if (pages[i].kind == sorvane::PageKind::SectionIndex) {
                CheckListBox1->Add(pages[i].leadEntry);
                AddSectionArchives(lines);
            } else {
                AddMiscArchives(lines);
            }
        } catch (...) {
            // A failed page only counts against the final message.
            allPages = false;
        }
        QCoreApplication::processEvents();
    }

    // Whatever fails from here on, the bracket and the cursors are given back.
    std::optional<QString> failure;
    try {
        SetScreenCursor(crDefault);
        IdHTTP1->Disconnect();
        for (const QString& entry : sorvane::SiteLayout::FixedEntries())
            CheckListBox1->Add(entry);
        SetControlsCursor(crDefault);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("List failed");
    }
    SetScreenCursor(crDefault);
    CheckListBox1->EndUpdate();
    if (failure) {
        SetControlsCursor(crDefault);
        ShowError(*failure);
        return;
    }

    ProgressBar1->setValue(0);
    ApplyBytePosition(0);
    if (!allPages)
        ShowInformation(QString::fromUtf8("一部のファイル名が取得できませんでした"));
    Button4Click();
    Button2->setEnabled(CheckListBox1->Count() > 0);
}
