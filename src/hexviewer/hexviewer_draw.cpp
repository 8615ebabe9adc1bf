// Drawing into the off-screen image, the layout measures and the scroll bars.
#include "hexviewer/hexviewer.h"

#include "hexviewer/focusframe.h"
#include "hexviewer/viewerstrproc.h"

#include <QAccessible>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <stdexcept>

namespace {

// Printable ASCII gathered as glyphs on the cell grid, drawn in one run;
// `Glyphs` is null when the font's glyphs do not fit the grid.
struct TGlyphBatch {
    // Borrowed table of 95 glyph numbers, indexed by character code minus 0x20. It points at the
    // viewer's `FAsciiGlyphs`, which PrepareGlyphs must have filled for the current font.
    const quint32 *Glyphs = nullptr;
    QList<quint32> Indexes;
    QList<QPointF> Positions;

    // Takes characters first..last-1 whole or not at all. On false the batch is unchanged and the
    // caller must draw the text itself. `ext[i]` is the left edge of character i, measured from x.
    bool Add(const QString &text, qsizetype first, qsizetype last, int x, int baseline, const std::vector<int> &ext)
    {
        if (!Glyphs)
            return false;
        // The range is checked in full before anything is appended, so a refused string leaves no
        // half of itself behind.
        for (qsizetype i = first; i < last; ++i)
            if (text[i].unicode() < 0x20 || text[i].unicode() > 0x7E)
                return false;
        for (qsizetype i = first; i < last; ++i) {
            // 'A' is 0x41, so it takes entry 33 of the table.
            Indexes.append(Glyphs[text[i].unicode() - 0x20]);
            Positions.append(QPointF(x + ext[size_t(i)], baseline));
        }
        return true;
    }

    // Draws what Add gathered since the last flush and empties the lists. Until this runs the
    // glyphs are not in the image, so anything painted meanwhile lies under them.
    void Flush(QPainter &p, const QRawFont &font, const QColor &colour)
    {
        if (Indexes.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes(Indexes);
        run.setPositions(Positions);
        p.setPen(colour);
        // The origin is zero because the positions already hold image coordinates and baselines.
        p.drawGlyphRun(QPointF(0, 0), run);
        Indexes.clear();
        Positions.clear();
    }
};

// Draws only the characters that can show between 0 and `clipWidth`: long
// lines are shaped and drawn only where they are seen.
void StringOut(QPainter &p, const TTextMeasure &m, int x, int y, const QString &s, int tabSize, bool ansiDecode,
               int clipWidth, TGlyphBatch &batch)
{
    // Tabs are laid out here, which is why the text is measured below with a tab size of 1.
    const QString text = SConvertForOut(s, tabSize, ansiDecode);
    std::vector<int> ext;
    // Without measured edges there is nothing to clip by, so the whole string is drawn.
    if (!m.Extent(text, ext, 1, false)) {
        p.drawText(x, y + m.Ascent(), m.Drawable(text));
        return;
    }
    // `ext` has one entry more than the text, so character i spans ext[i] to ext[i + 1]. With x =
    // -100, cells of 10 and a clip width of 50, characters 0 to 9 end at or before 0 and those
    // from 15 on start at or after 50, which leaves 10 to 14.
    qsizetype first = 0, last = text.size();
    while (first < last && x + ext[size_t(first) + 1] <= 0)
        ++first;
    while (last > first && x + ext[size_t(last) - 1] >= clipWidth)
        --last;
    // Keep surrogate pairs whole.
    if (first > 0 && first < text.size() && text[first].isLowSurrogate())
        --first;
    if (last < text.size() && text[last].isLowSurrogate())
        ++last;
    if (last > first && !batch.Add(text, first, last, x, y + m.Ascent(), ext))
        p.drawText(x + ext[size_t(first)], y + m.Ascent(), m.Drawable(text.mid(first, last - first)));
}

// Holds a flag true for the length of a scope and clears it on every way out, including the
// exception Redraw can throw. It clears to false rather than to the former value, so guards on one
// flag must not be nested.
struct TFlagGuard {
    bool &Flag;
    explicit TFlagGuard(bool &flag) : Flag(flag) { Flag = true; }
    ~TFlagGuard() { Flag = false; }
};

} // namespace

int THexViewer::ClientWidth() const
{
    return viewport()->width();
}

int THexViewer::ClientHeight() const
{
    return viewport()->height();
}

// Fits the image to the viewport and fills it with the background. The size is kept to at least 1
// by 1, since a QImage with a zero side is null and cannot be painted on.
void THexViewer::RedrawEmpty()
{
    const QSize size(std::max(1, ClientWidth()), std::max(1, ClientHeight()));
    if (FBitmap.size() != size)
        FBitmap = QImage(size, QImage::Format_RGB32);
    FBitmap.fill(viewport()->palette().color(viewport()->backgroundRole()));
}

// Rebuilds the image, the recorded lines and the scroll bars from the current view position.
// `doPaintBitmap` decides only whether a repaint of the viewport is requested afterwards.
void THexViewer::Redraw(bool doPaintBitmap)
{
    // Showing or hiding a scroll bar resizes the viewport, which asks for
    // another drawing; that one runs here, after this one, a bounded number of times.
    if (FInRedraw) {
        // The outer call sees this flag at the end of its pass and draws again with the new
        // viewport size.
        FRedrawAgain = true;
        return;
    }
    {
        // The guarded scope closes before the calls at the end of the method, so a Redraw caused
        // by them runs in full instead of only setting the flag.
        TFlagGuard guard(FInRedraw);
        // The limit matters because a bar that appears narrows the viewport, which can change the
        // layout so that the bar goes away again. Without it the two states could alternate
        // forever.
        for (int pass = 0; pass < 3; ++pass) {
            FRedrawAgain = false;
            // Marks and lines belong to one pass. Left over from an earlier one, they would invert
            // the selection a second time and list rows twice.
            FMarks.clear();
            FLayout.Lines().Clear(CharSize());
            if (FSource.FileIsEmpty()) {
                // Hiding the bars comes before RedrawEmpty, so the image takes the size the
                // viewport has without them.
                HideScrollBar(false);
                HideScrollBar(true);
                RedrawEmpty();
                if (FOpening) {
                    // The file has not answered yet.
                    const TTextMeasure &m = Measure();
                    QPainter p(&FBitmap);
                    p.setFont(ActiveFont());
                    p.setPen(FTextColorLines);
                    p.drawText(cPositionX0, m.Ascent(), QStringLiteral("Opening\u2026"));
                }
            } else {
                RedrawEmpty();
                // The view must lie inside the loaded window. The drawing methods index the buffer
                // with FViewPos - BufferPos, and a negative difference would read in front of it.
                const qint64 bufferPos = FSource.BufferPos();
                if (bufferPos < 0 || FSource.PosLast() < bufferPos || FViewPos < bufferPos ||
                    bufferPos + 2 * FSource.BufferMaxOffset() < FViewPos)
                    throw std::runtime_error(QStringLiteral("Positions out of range: Redraw\n\nBufferPos: %1\nViewPos: %2")
                                                 .arg(bufferPos)
                                                 .arg(FViewPos)
                                                 .toStdString());
                const TTextMeasure &m = Measure();
                // The fitted widths are set before the page size below is taken, as that is a
                // product of lines and columns.
                if (FTextWidthFit)
                    SetTextWidth(Layout().ColsNumFit());
                if (FTextWidthFitHex)
                    SetTextWidthHex(Layout().ColsNumHexFit());
                // Bytes on a full page at a fixed row width. DrawText may replace it with the
                // number of bytes its lines really cover.
                qint64 pageSize = qint64(LinesNum()) * ColsNum();
                {
                    // The painter lives in its own block because it must be finished with the
                    // image before another pass can replace FBitmap.
                    QPainter p(&FBitmap);
                    p.setFont(ActiveFont());
                    p.setPen(palette().color(QPalette::Text));
                    if (!FSource.FileOK()) {
                        DrawReadError(p, m);
                    } else if (FSource.Mode() == vbmodeText || FSource.Mode() == vbmodeUnicode) {
                        DrawText(p, m, pageSize);
                    } else if (FSource.Mode() == vbmodeBinary) {
                        DrawBinary(p, m);
                    } else {
                        DrawHex(p, m);
                    }
                    // The selection shows as inverted cells; the painter's pen,
                    // brush and font stay as they were.
                    if (!FMarks.empty()) {
                        // The marks come after the drawing methods have flushed their glyphs, so
                        // text and background are inverted together. This raster operation ignores
                        // the source, so the black passed to fillRect has no effect on the result.
                        p.save();
                        p.setCompositionMode(QPainter::RasterOp_NotDestination);
                        for (const QRect &r : FMarks)
                            p.fillRect(r, Qt::black);
                        p.restore();
                    }
                }
                // Changing a bar's range can resize the viewport and so set FRedrawAgain, which is
                // why the flag is tested only after both bars are set.
                SetVScrollBar(pageSize);
                SetHScrollBar();
            }
            if (!FRedrawAgain)
                break;
        }
    }
    if (doPaintBitmap)
        viewport()->update();
    TellAccessibleTextChanged(this);
    // The drawing may have found bytes missing; they are asked for now.
    RequestBlocks();
}

// Draws up to `cells` dot pairs, `step` pixels apart. Pairs wholly left of the image are skipped
// and the loop ends at its right edge, so a generous count costs nothing.
void THexViewer::DrawPending(QPainter &p, const TTextMeasure &m, int x, int y, int cells, int step)
{
    // A dot pair per cell, in the colour of the separator lines: bytes that
    // are on their way, not bytes of the file.
    p.save();
    p.setPen(FTextColorLines);
    const QString dots = QStringLiteral("\u00B7\u00B7");
    const int right = FBitmap.width();
    for (int i = 0; i < cells && x < right; ++i, x += step)
        if (x + step > 0)
            p.drawText(x, y + m.Ascent(), dots);
    p.restore();
}

// Gives FSource the wrap width and the means to measure text. The function handed over keeps a
// pointer to `m`, which must outlive its use, but copies of the tab size and decoding flag, so a
// change of either needs another call.
void THexViewer::UpdateWrapSetup(const TTextMeasure &m)
{
    const int tabSize = FTabSize;
    const bool ansi = FSource.AnsiDecode();
    const TTextMeasure *measure = &m;
    // Zero stands for no wrapping. The width is therefore held to at least 1, or a very narrow
    // viewport would turn wrapping off.
    FSource.SetWrap(FTextWrap ? std::max(1, ClientWidth() - 2) : 0,
                    [measure, tabSize, ansi](const QString &s, std::vector<int> &ext) {
                        return measure->Extent(s, ext, tabSize, ansi);
                    });
}

// Walks the lines from FViewPos, each FindLinePos result being the start of the next line and a
// negative one meaning there is none. Each line is drawn, marked where selected and recorded in
// FLayout.
void THexViewer::DrawText(QPainter &p, const TTextMeasure &m, qint64 &pageSize)
{
    // The format is settled before any line is looked up or the decoding flag is read.
    if (FSource.Mode() == vbmodeUnicode)
        FSource.DetectUnicodeFmt();
    UpdateWrapSetup(m);
    const int h = m.FontHeight();
    const int linesNum = LinesNum();
    // One line more than fits is drawn, to fill the strip at the bottom that shows only part of a
    // line.
    const int count = std::min(linesNum + 1, cMaxLines);
    const bool ansi = FSource.AnsiDecode();
    TGlyphBatch batch;
    if (PrepareGlyphs(ActiveFont(), m.CellWidth()))
        batch.Glyphs = FAsciiGlyphs;
    qint64 pos = FViewPos;
    for (int i = 1; i <= count; ++i) {
        const int y = (i - 1) * h;
        QString line;
        const qint64 posEnd = FSource.FindLinePos(pos, vdirDown, line);
        // With wrapping on, one trailing blank is left out of what is drawn, marked and recorded.
        // The walk still passes over it, because posEnd is not changed.
        if (FTextWrap && !line.isEmpty() && (line.back() == u' ' || line.back() == u'\t'))
            line.chop(1);
        const int x = cPositionX0 - FHViewPos;
        StringOut(p, m, x, y, line, FTabSize, ansi, FBitmap.width(), batch);
        SelectLine(p, m, line, x, y, pos, false);
        FLayout.Lines().Add(line, x, y, pos);
        // A line cut short by bytes still on their way is not the last one.
        const bool pending = posEnd < 0 && !FSource.WindowComplete() && !FSource.Ready(pos, FSource.BufferMaxOffset());
        // Only whole lines count here; the partly visible extra one does not. Each overwrites the
        // values of the one before, so the last whole line decides. With the view at 1000 and that
        // line ending at 1800, the page is 800 bytes.
        if (i <= linesNum) {
            if (FScrollPageSize)
                pageSize = posEnd < 0 ? FSource.FileSize() - FViewPos : posEnd - FViewPos;
            FViewAtEnd = posEnd < 0 && !pending;
        }
        // The dots start where the drawn part of the line ends, so its width is measured from the
        // same converted text that StringOut drew.
        if (pending) {
            int w = 0;
            std::vector<int> ext;
            if (m.Extent(SConvertForOut(line, FTabSize, ansi), ext, 1, false))
                w = ext.back();
            const int cw = std::max(1, m.CellWidth());
            // A pair takes three cells. With 540 pixels left and cells of 10 that is 540 / 30 + 1
            // = 19 pairs, the extra one covering any remainder.
            DrawPending(p, m, x + w, y, (FBitmap.width() - x - w) / (3 * cw) + 1, 3 * cw);
        }
        if (posEnd < 0)
            break;
        pos = posEnd;
    }
    batch.Flush(p, FRawFont, palette().color(QPalette::Text));
}

// Every row holds TextWidth() bytes, so its place follows from its number alone and no search for
// line ends is needed.
void THexViewer::DrawBinary(QPainter &p, const TTextMeasure &m)
{
    const int h = m.FontHeight();
    const int count = std::min(LinesNum() + 1, cMaxLines);
    TGlyphBatch batch;
    if (PrepareGlyphs(ActiveFont(), m.CellWidth()))
        batch.Glyphs = FAsciiGlyphs;
    const int width = FLayout.TextWidth();
    const qint64 bufferPos = FSource.BufferPos(), fileSize = FSource.FileSize();
    const qint64 allocSize = FSource.BufferAllocSize();
    for (int i = 1; i <= count; ++i) {
        // `off` counts from the start of the buffer, `rowPos` from the start of the file. With the
        // view at 5000, the buffer at 4000 and 80 bytes a row, the third row has off 1160 and
        // rowPos 5160.
        const qint64 off = (FViewPos - bufferPos) + qint64(i - 1) * width;
        const qint64 rowPos = bufferPos + off;
        if (rowPos >= fileSize || off >= allocSize)
            break;
        // The last row is cut at the end of the file or of the buffer, whichever comes first.
        const qint64 len = std::min({qint64(width), fileSize - rowPos, allocSize - off});
        const int x = cPositionX0 - FHViewPos;
        const int y = (i - 1) * h;
        if (!FSource.Ready(rowPos, len)) {
            const int cw = std::max(1, m.CellWidth());
            // One pair per three bytes, rounded up: 16 bytes give 6 pairs. The row is not recorded
            // in FLayout, as it has no text yet.
            DrawPending(p, m, x, y, int(len + 2) / 3, 3 * cw);
            continue;
        }
        std::vector<int> starts;
        const QString line = RowToDisplay(FSource.BufferData() + off, len, &starts, &FSource.ByteTable());
        // The byte table was already applied by RowToDisplay, so StringOut is told not to decode.
        StringOut(p, m, x, y, line, FTabSize, false, FBitmap.width(), batch);
        SelectLine(p, m, line, x, y, rowPos, false, &starts);
        // `starts` is moved away here, so this has to follow SelectLine, which still reads it.
        FLayout.Lines().Add(line, x, y, rowPos, std::move(starts));
    }
    batch.Flush(p, FRawFont, palette().color(QPalette::Text));
    // With 1000 bytes and a page of 10 rows of 16, the view counts as being at the end from
    // position 840 on.
    FViewAtEnd = fileSize - qint64(LinesNum()) * ColsNum() <= FViewPos;
}

// Fills FAsciiGlyphs for the font and tells whether it may be used. The result is kept under the
// font and cell width, failures included, so an unsuitable font is examined once and not at each
// drawing.
bool THexViewer::PrepareGlyphs(const QFont &font, int cellWidth)
{
    const QString key = font.key() + QString::number(cellWidth);
    if (key == FRawFontKey)
        return FAsciiGlyphsOk;
    FRawFontKey = key;
    // Cleared before the first early return, so a table filled only in part is never reported as
    // usable.
    FAsciiGlyphsOk = false;
    FRawFont = QRawFont::fromFont(font);
    if (!FRawFont.isValid())
        return false;
    QString ascii;
    for (char16_t c = 0x20; c <= 0x7E; ++c)
        ascii.append(QChar(c));
    const QList<quint32> glyphs = FRawFont.glyphIndexesForString(ascii);
    // The loop below reads 95 entries, one for each character from 0x20 to 0x7E.
    if (glyphs.size() != 95)
        return false;
    const QList<QPointF> advances = FRawFont.advancesForGlyphIndexes(glyphs);
    // Glyph 0 is the font's missing glyph. It is accepted for the space alone, which is entry 0.
    for (int i = 0; i < 95; ++i) {
        // Runs put every glyph on the cell grid; a font whose glyphs are not
        // one cell wide is drawn as text instead.
        if ((glyphs[i] == 0 && i != 0) || std::abs(advances[i].x() - cellWidth) > 0.01)
            return false;
        FAsciiGlyphs[i] = glyphs[i];
    }
    FAsciiGlyphsOk = true;
    return true;
}

// Draws rows of offset, byte cells and text column. Backgrounds are painted row by row, while
// gridded glyphs and separators are gathered and drawn after the loop, so no later row's
// background can cover them.
void THexViewer::DrawHex(QPainter &p, const TTextMeasure &m)
{
    static constexpr char16_t cDigits[] = u"0123456789ABCDEF";
    const int cw = m.CellWidth();
    const int h = m.FontHeight();
    const int asc = m.Ascent();
    const TViewerLayout &layout = Layout();
    const int width = layout.TextWidthHex();
    const int hexOffsetLen = layout.HexOffsetLen();
    const int count = std::min(layout.LinesNum() + 1, cMaxLines);
    const QColor fontColor = palette().color(QPalette::Text);
    const qint64 bufferPos = FSource.BufferPos(), fileSize = FSource.FileSize();
    const qint64 allocSize = FSource.BufferAllocSize();
    const qint64 selLength = FSelection.Length();
    const bool glyphs = PrepareGlyphs(ActiveFont(), cw);
    const int shift = FHViewPos;

    // Cells of one colour are gathered and drawn in one run each.
    QList<quint32> glyphIdx[3];
    QList<QPointF> glyphPos[3];
    const QColor colours[3] = {fontColor, FTextColorHex, FTextColorHex2};
    // Puts one character in one cell, x being already shifted. With glyphs on, `c` must lie
    // between 0x20 and 0x7E, as it indexes the table unchecked.
    const auto cell = [&](int colour, char16_t c, int x, int y) {
        if (glyphs) {
            glyphIdx[colour].append(FAsciiGlyphs[c - 0x20]);
            glyphPos[colour].append(QPointF(x, y + asc));
        } else {
            p.setPen(colours[colour]);
            p.drawText(x, y + asc, QString(QChar(c)));
        }
    };
    TGlyphBatch textBatch;
    if (glyphs)
        textBatch.Glyphs = FAsciiGlyphs;
    QList<QLine> separators;
    for (int i = 1; i <= count; ++i) {
        const qint64 off = (FViewPos - bufferPos) + qint64(i - 1) * width;
        const qint64 rowPos = bufferPos + off;
        if (rowPos >= fileSize || off >= allocSize)
            break;
        const int y = (i - 1) * h;
        const int y2 = y + h;
        const qint64 rowLen = std::min({qint64(width), fileSize - rowPos, allocSize - off});
        const auto *row = reinterpret_cast<const unsigned char *>(FSource.BufferData() + off);

        const QString offset = HexOffsetText(rowPos, hexOffsetLen);
        int x = cPositionX0;
        for (QChar c : offset) {
            cell(0, c.unicode(), x - shift, y);
            x += cw;
        }
        cell(0, cHexOffsetSep, x - shift, y);

        // Painted ahead of the row's digits, because a font off the grid has them drawn at once
        // and the fill would hide them.
        p.fillRect(QRect(layout.HexBackX() - shift, y, layout.HexBackWidth(), h + 1), FTextColorHexBack);
        if (!FSource.Ready(rowPos, rowLen)) {
            // One dot pair per byte, standing in the place of its two digits. The separators are
            // still added, so the columns stay unbroken.
            for (int j = 0; j < rowLen; ++j)
                DrawPending(p, m, layout.HexByteX(j) - shift, y, 1, cw);
            for (const int sx : layout.HexSeparatorsX())
                separators.append(QLine(sx - shift, y, sx - shift, y2));
            continue;
        }
        for (int j = 0; j < rowLen; ++j) {
            // The colour changes every two bytes: 0 and 1 take the first, 2 and 3 the second, 4
            // and 5 the first again.
            const int colour = j % 4 < 2 ? 1 : 2;
            const unsigned b = row[j];
            x = layout.HexByteX(j);
            // The high half of the byte comes first: 0xA7 gives 'A' from 10, then '7' in the next
            // cell.
            cell(colour, cDigits[b >> 4], x - shift, y);
            cell(colour, cDigits[b & 15], x + cw - shift, y);
            // Each byte is tested against the selection by itself, so only its digits are marked
            // and the gaps between cells stay plain.
            if (selLength > 0) {
                const char16_t cellText[2] = {cDigits[b >> 4], cDigits[b & 15]};
                SelectLine(p, m, QString(reinterpret_cast<const QChar *>(cellText), 2), x - shift, y, rowPos + j,
                           true);
            }
        }

        const int textX = layout.HexTextX() - shift;
        std::vector<int> starts;
        const QString text = RowToDisplay(reinterpret_cast<const char *>(row), rowLen, &starts, &FSource.ByteTable());
        p.setPen(fontColor);
        StringOut(p, m, textX, y, text, FTabSize, false, FBitmap.width(), textBatch);
        SelectLine(p, m, text, textX, y, rowPos, false, &starts);
        FLayout.Lines().Add(text, textX, y, rowPos, std::move(starts));

        for (const int sx : layout.HexSeparatorsX())
            separators.append(QLine(sx - shift, y, sx - shift, y2));
    }
    if (glyphs) {
        for (int c = 0; c < 3; ++c) {
            if (glyphIdx[c].isEmpty())
                continue;
            QGlyphRun run;
            run.setRawFont(FRawFont);
            run.setGlyphIndexes(glyphIdx[c]);
            run.setPositions(glyphPos[c]);
            p.setPen(colours[c]);
            p.drawGlyphRun(QPointF(0, 0), run);
        }
    }
    textBatch.Flush(p, FRawFont, fontColor);
    // Drawn last, so the lines lie over backgrounds and glyphs.
    p.setPen(QPen(FTextColorLines, cHexLinesWidth));
    p.drawLines(separators);
    p.setPen(fontColor);
    FViewAtEnd = fileSize - qint64(layout.LinesNum()) * layout.ColsNum() <= FViewPos;
}

// Centres the message. When the image is too small for it, the lower bounds keep its beginning in
// view and let the end run off.
void THexViewer::DrawReadError(QPainter &p, const TTextMeasure &m)
{
    const QString text =
        QStringLiteral("Read error at offset %1").arg(HexOffsetText(FViewPos, FLayout.HexOffsetLen()));
    const int x = std::max(cPositionX0, (FBitmap.width() - m.Width(text, FTabSize, false)) / 2);
    const int y = std::max(0, (FBitmap.height() - m.FontHeight()) / 2);
    p.setPen(FTextColorError);
    p.drawText(x, y + m.Ascent(), text);
}

// Draws nothing itself: it adds the selected part of the row to FMarks, which Redraw inverts at
// the end of the pass. With `hexCell` set, `s` is the digits of a single byte and the mark covers
// all of it.
void THexViewer::SelectLine(QPainter &, const TTextMeasure &m, const QString &s, int x, int y, qint64 pos,
                            bool hexCell, const std::vector<int> *starts)
{
    const qint64 selStart = FSelection.Start(), selLength = FSelection.Length();
    if (selLength <= 0)
        return;
    const int cs = CharSize();
    TStrPosRecord row{s, QPoint(x, y), pos, starts ? *starts : std::vector<int>()};
    // Length in characters, rounded up so that a trailing part of one counts: 7 bytes at 2 bytes
    // each make 4.
    const qint64 len = hexCell ? 1 : (row.ByteLength(cs) + cs - 1) / cs;
    // Leaves unless row and selection overlap. With one-byte characters and bytes 100 to 109
    // selected, a row of 4 at 96 ends at 99 and is left out, while one at 97 reaches 100 and is
    // kept.
    if (!(pos + (len - 1) * cs >= selStart && selStart + selLength - cs >= pos && x < FBitmap.width() &&
          y < FBitmap.height()))
        return;
    std::vector<int> ext;
    if (!m.Extent(s, ext, FTabSize, FSource.AnsiDecode()))
        return;
    const int h = m.FontHeight();
    if (hexCell) {
        FMarks.push_back(QRect(x, y, ext[size_t(s.size())], h));
        return;
    }
    // Characters that hold any selected byte.
    const qint64 nStart = selStart <= pos ? 0 : row.CharOfByte(selStart - pos, cs);
    // The last selected byte is looked up and one added, giving an exclusive end. In a row at 100
    // with one byte per character, a selection of 4 from 103 gives 3 and 7, so characters 3 to 6
    // are marked.
    const qint64 nEnd = std::min<qint64>(row.CharOfByte(selStart + selLength - pos - 1, cs) + 1, s.size());
    if (nEnd > nStart)
        FMarks.push_back(QRect(x + ext[size_t(nStart)], y, ext[size_t(nEnd)] - ext[size_t(nStart)], h));
}

void THexViewer::SetBar(bool horz, int max, int page, int pos)
{
    // Range and page follow the Windows rule, where the thumb can reach
    // max - page + 1; a page above the range leaves nothing to scroll, and Qt
    // then hides the bar.
    QScrollBar *bar = horz ? horizontalScrollBar() : verticalScrollBar();
    // A maximum of 99 with a page of 10 gives a range of 0 to 90.
    bar->setRange(0, std::max(0, max - std::max(page - 1, 0)));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(1);
    // Set after the range, since Qt clamps the value to the range in force at that moment.
    bar->setValue(pos);
}

void THexViewer::SetVScrollBar(qint64 pageSize)
{
    const TScrollInfo info = FLayout.VScroll(FSource.FileSize(), FViewPos, pageSize, FSource.FileOK());
    SetBar(false, info.Max, info.Page, info.Pos);
}

// Wrapped text, and binary rows fitted to the window in a monospaced font, have nothing to the
// side, so the bar is emptied for them as it is for a missing or unreadable file.
void THexViewer::SetHScrollBar()
{
    const THexViewerMode mode = FSource.Mode();
    const bool textMode = mode == vbmodeText || mode == vbmodeUnicode;
    if (!FSource.FileOK() || FSource.FileIsEmpty() || (textMode && FTextWrap) ||
        (mode == vbmodeBinary && FTextWidthFit && Measure().Monospaced())) {
        SetBar(true, 0, 0, 0);
        return;
    }
    // The width only grows here, so the range does not jump as lines of different length come into
    // view. Including ClientWidth() + FHViewPos keeps the current position within the range.
    FHViewWidth = std::max({FHViewWidth, ClientWidth() + FHViewPos, HPosWidth()});
    // The extra 1 cancels the one in SetBar's rule: a width of 1000 in a window of 600 gives a
    // range of 0 to 400, where the right edge is just reached.
    SetBar(true, FHViewWidth, ClientWidth() + 1, FHViewPos);
}

void THexViewer::HideScrollBar(bool horz)
{
    SetBar(horz, 0, 0, 0);
}

// Copies the finished image and lays out nothing. Where the viewport is larger than the image, the
// rest is filled with the background, and the focus frame goes on the viewport so that the image
// stays free of it.
void THexViewer::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.drawImage(0, 0, FBitmap);
    const QColor back = viewport()->palette().color(viewport()->backgroundRole());
    if (FBitmap.width() < viewport()->width())
        p.fillRect(FBitmap.width(), 0, viewport()->width() - FBitmap.width(), viewport()->height(), back);
    if (FBitmap.height() < viewport()->height())
        p.fillRect(0, FBitmap.height(), viewport()->width(), viewport()->height() - FBitmap.height(), back);
    DrawFocusFrame(p, *this);
}

void THexViewer::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Not scrolled sideways, the horizontal range is measured for the new
    // width rather than kept from the old one (a scroll bar that came or went).
    if (FHViewPos == 0)
        FHViewWidth = 0;
    // No update is requested, as Qt repaints a resized widget by itself. When the resize comes
    // from a scroll bar changed within Redraw, this call only asks for another pass.
    Redraw(false);
}

// Qt calls this whenever a bar's value changes, so the setValue in SetBar arrives here too and
// must not start another drawing.
void THexViewer::scrollContentsBy(int, int)
{
    // The view moves through the scroll-bar actions, never by shifting pixels.
}

// The lines recorded by the last drawing, with tabs laid out as spaces. In hex mode these are the
// text column alone, and hex or binary rows still waiting for bytes are absent.
QStringList THexViewer::VisibleLines() const
{
    QStringList lines;
    const TStrPositions &strings = FLayout.Lines();
    for (int i = 0; i < strings.Count(); ++i)
        lines.append(SConvertForOut(strings.Item(i).Str, FTabSize, FSource.AnsiDecode()));
    return lines;
}

// `column` indexes the stored string, in which a tab is one character. An unknown line, or one
// that cannot be measured, gives an empty rectangle.
QRect THexViewer::LineCharRect(int line, int column) const
{
    const TStrPositions &strings = FLayout.Lines();
    if (line < 0 || line >= strings.Count())
        return {};
    const TStrPosRecord &r = strings.Item(line);
    const TTextMeasure &m = Measure();
    std::vector<int> ext;
    if (!m.Extent(r.Str, ext, FTabSize, FSource.AnsiDecode()))
        return {};
    // Columns past the end stop at the position after the last character, which gets a rectangle
    // one cell wide: in a line of 5 characters, column 9 is treated as 5.
    const size_t c = size_t(std::clamp<qint64>(column, 0, r.Str.size()));
    const int right = c < size_t(r.Str.size()) ? ext[c + 1] : ext[c] + m.CellWidth();
    return QRect(r.Pnt.x() + ext[c], r.Pnt.y(), right - ext[c], m.FontHeight());
}

QString THexViewer::AccessibleDefaultName() const
{
    return QStringLiteral("File viewer");
}

void THexViewer::AccessibleSetSelection(qint64 start, qint64 length)
{
    SetSelection(start, length, false, true);
}

void THexViewer::AccessibleScrollTo(qint64 pos)
{
    Scroll(pos, 0, 0, true);
}

// Turns the recorded lines into text with positions. `X` gets one entry more than `Text`, for the
// right edge; `Pos` covers only the shown text, which in hex mode starts at SelFirst, plus one
// entry for the end of the row.
void THexViewer::BuildAccessibleLines(std::vector<TAccessibleLine> &lines) const
{
    static constexpr char16_t cDigits[] = u"0123456789ABCDEF";
    const TTextMeasure &m = Measure();
    const int cw = m.CellWidth();
    const int h = m.FontHeight();
    const int cs = CharSize();
    const bool hex = FSource.Mode() == vbmodeHex;
    const bool ansi = FSource.AnsiDecode();
    const TViewerLayout &layout = FLayout;
    const int width = layout.TextWidthHex();
    const int hexOffsetLen = layout.HexOffsetLen();
    const int textCell = layout.HexTextCell();
    const TStrPositions &strings = layout.Lines();
    std::vector<int> ext;
    lines.reserve(size_t(strings.Count()));
    for (int i = 0; i < strings.Count(); ++i) {
        const TStrPosRecord &r = strings.Item(i);
        TAccessibleLine line;
        line.Y = r.Pnt.y();
        line.Height = h;
        if (hex) {
            // The row as drawn, cell by cell: offset, ":", the byte cells with
            // the gap in the middle, then the text column.
            const qint64 rowLen = r.ByteLength(1);
            const qint64 off = r.Pos - FSource.BufferPos();
            QString cells = HexOffsetText(r.Pos, hexOffsetLen);
            cells += QChar(cHexOffsetSep);
            cells += QLatin1String("  ");
            const char *buffer = FSource.BufferData();
            // The second condition keeps the reading inside the buffer.
            for (qint64 j = 0; j < rowLen && off + j < FSource.BufferAllocSize(); ++j) {
                const auto b = static_cast<unsigned char>(buffer[off + j]);
                cells += QChar(cDigits[b >> 4]);
                cells += QChar(cDigits[b & 15]);
                cells += QLatin1Char(' ');
                // In a row of 16 bytes the additional space follows byte 7.
                if (j == width / 2 - 1)
                    cells += QLatin1Char(' ');
            }
            // The text column stands at its own cell however short the row.
            const int first = std::max<int>(textCell, int(cells.size()));
            while (cells.size() < first)
                cells += QLatin1Char(' ');
            // Counted back from the text column, so that cell `textCell` falls exactly on the x
            // where the row's text was drawn.
            const int left = r.Pnt.x() - textCell * cw;
            line.X.reserve(size_t(first + r.Str.size()) + 1);
            for (int c = 0; c < first; ++c)
                line.X.push_back(left + c * cw);
            line.Text = cells;
            line.SelFirst = first;
        }
        // Text as drawn: tabs laid out as spaces, one column per character.
        const QString shown = SConvertForOut(r.Str, FTabSize, ansi);
        // If measuring fails, the columns all fall on the left edge, but the arrays keep the
        // lengths that the code below relies on.
        if (!m.Extent(shown, ext, 1, false))
            ext.assign(size_t(shown.size()) + 1, 0);
        line.Text += shown;
        for (qsizetype c = 0; c < shown.size(); ++c)
            line.X.push_back(r.Pnt.x() + ext[size_t(c)]);
        line.X.push_back(r.Pnt.x() + ext.back());
        line.Pos.reserve(size_t(shown.size()) + 1);
        for (qsizetype k = 0; k < r.Str.size(); ++k) {
            const qint64 pos = r.Pos + r.ByteOffset(k, cs);
            // All columns of a tab lead to the tab's own byte. With a tab size of 4 and one-byte
            // characters, "a", tab, "b" at 100 gives 100, four times 101, then 102, and 103 for
            // the end.
            const int columns = r.Str[k] == u'\t' ? FTabSize : 1;
            for (int c = 0; c < columns; ++c)
                line.Pos.push_back(pos);
        }
        // Brings `Pos` to the length of the shown text whatever the loop produced; entries added
        // here point to the end of the row.
        line.Pos.resize(size_t(shown.size()), r.Pos + r.ByteLength(cs));
        line.Pos.push_back(r.Pos + r.ByteLength(cs));
        lines.push_back(std::move(line));
    }
}
