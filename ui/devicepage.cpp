#include "devicepage.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/device.h"
#include "parametrwidget.h"

namespace {

// A group's name in bold over a line that fills the rest of the width.
QLayout *groupHeading(const QString &name, QWidget *content)
{
    auto *heading = new QHBoxLayout;
    heading->setSpacing(1);
    auto *label = new QLabel(QStringLiteral("<b>") + name, content);
    label->setTextFormat(Qt::RichText);
    auto *line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    heading->addWidget(label);
    heading->addWidget(line, 1);
    return heading;
}

} // namespace

QList<QWidget *> buildDevicePages(QTabWidget *tabWidget, QWidget *pageParent, const Device *device)
{
    // The caption is the tab's name: the title without its number, point and blanks.
    static const QRegularExpression captionPattern(QStringLiteral("^\\d+.\\s*(.*)$"),
                                                   QRegularExpression::DotMatchesEverythingOption);
    QList<QWidget *> pages;
    const QMap<QString, QList<ParametrGroup *>> tabs = device->tabs();
    for (auto tab = tabs.cbegin(); tab != tabs.cend(); ++tab) {
        auto *page = new QWidget(pageParent);
        const QRegularExpressionMatch match = captionPattern.match(tab.key());
        const QString caption = match.hasMatch() ? match.captured(1) : tab.key();
        const int index = tabWidget->addTab(page, caption);
        tabWidget->setTabToolTip(index, tab.key());
        pages.append(page);

        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setSpacing(6);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        auto *scrollArea = new QScrollArea(page);
        scrollArea->setWidgetResizable(true);
        // The fields take the keyboard; a Tab stop on the frame round them would swallow typing.
        scrollArea->setFocusPolicy(Qt::NoFocus);

        auto *content = new QWidget;
        auto *contentLayout = new QVBoxLayout(content);
        contentLayout->setSpacing(1);
        contentLayout->setContentsMargins(3, 3, 3, 3);
        // In its place before the rows: moving a filled widget there styles every row again.
        scrollArea->setWidget(content);
        pageLayout->addWidget(scrollArea);

        for (ParametrGroup *group : tab.value()) {
            if (!group->name().isEmpty())
                contentLayout->addLayout(groupHeading(group->name(), content));
            const QList<Parametr *> parameters = group->parameters();
            for (Parametr *parametr : parameters)
                contentLayout->addWidget(new ParametrWidget(content, parametr));
        }
        contentLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    }
    return pages;
}
