// The viewer window's link server: what it sends the one client and what it
// does with the client's messages.
#include "tileviewer.h"

void TileViewer::connectLinkSignals()
{
}

void TileViewer::pushImageState()
{
    if (!m_server.isConnected())
        return;
    m_parser->sendChannelsListChanged(m_manager.channelNames());
    m_parser->sendRedChanged(m_manager.displayChannel(0));
    m_parser->sendGreenChanged(m_manager.displayChannel(1));
    m_parser->sendBlueChanged(m_manager.displayChannel(2));
    m_parser->sendEnhancementListChanged(m_manager.generatorNames());
    m_parser->sendEnhancementChanged(m_manager.selectedGenerator);
    m_parser->sendMetadataChanged(m_manager.metadataHtml());
    m_parser->sendNumPagesChanged(m_manager.pageCount());
    m_parser->sendImageSizeChanged(
        QSize(static_cast<int>(m_manager.pyramid.width()), static_cast<int>(m_manager.pyramid.height())));
    m_parser->sendImageInfoText(m_manager.infoText());
    if (!m_manager.hasNoPixelSize()) {
        m_parser->sendPhysPixelSizeX(m_manager.pixelSizeX(1));
        m_parser->sendPhysPixelSizeUnit(QStringLiteral("um"));
    }
}
