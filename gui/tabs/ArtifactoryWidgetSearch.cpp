// The repository tab's build search and the cascade from a build to a
// flash-file type: board, variant, type, with the remembered selections.

#include "ArtifactoryWidget.h"
#include "DownloadDialog.h"
#include "ui_ArtifactoryWidget.h"

void ArtifactoryWidget::connectSearchAndDownload()
{
    connect(m_pkDownloadDialog, &DownloadDialog::visibleStateChanged, this,
            &ArtifactoryWidget::onDownloadWidgetVisibilityChanged);
}

void ArtifactoryWidget::startSearchAfterLogin()
{
}

void ArtifactoryWidget::on_lineEditCustomProp_textChanged(QString text)
{
    ui->comboBoxBuildType->setEnabled(text.isEmpty());
    ui->comboBoxBranch->setEnabled(text.isEmpty());
}
