/*
 * Hashes the content of an upload and cuts it into messages. UploadFrames keeps a flag and an
 * offset that only move forward, so one object serves one pass.
 */
#include "app/shared/net/feedback/upload_frames.h"

#include <QCryptographicHash>

#include <algorithm>

namespace app {

namespace pb = manager::v25::client;

QString md5Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

UploadPayload UploadPayload::of(QString fileName, QByteArray bytes) {
  UploadPayload payload;
  payload.fileName = std::move(fileName);
  // Must come before the move below, which takes the content away.
  payload.md5 = md5Hex(bytes);
  payload.bytes = std::move(bytes);
  return payload;
}

// A chunk size below 1 is raised to 1; with 0 the offset would never advance and next would never
// finish.
UploadFrames::UploadFrames(UploadPayload payload, qsizetype chunkSize)
    : payload_(std::move(payload)), chunkSize_(std::max<qsizetype>(chunkSize, 1)) {}

std::optional<pb::File> UploadFrames::next() {
  pb::File frame;
  if (!metadataSent_) {
    metadataSent_ = true;
    pb::File::Metadata* metadata = frame.mutable_metadata();
    metadata->set_filename(payload_.fileName.toStdString());
    metadata->set_md5(payload_.md5.toStdString());
    return frame;
  }
  if (offset_ >= payload_.bytes.size()) {
    return std::nullopt;
  }
  // For 600,000 bytes at the default size the chunks are 262,144, 262,144 and 75,712.
  const qsizetype length = std::min(chunkSize_, payload_.bytes.size() - offset_);
  frame.set_chunk(payload_.bytes.constData() + offset_, static_cast<size_t>(length));
  offset_ += length;
  return frame;
}

}  // namespace app
