// server/exec/reply_batch.h -- the packets of one result gathered into few large sends.
//
// A result of many rows would otherwise cost one send (and one wake-up of the client) per row.
// A batch holds whole packets, prefix and payload, and sends them when its buffer is full and
// when it ends; the bytes on the wire are the same. One batch is open at a time.
#ifndef NORV_SERVER_EXEC_REPLY_BATCH_H
#define NORV_SERVER_EXEC_REPLY_BATCH_H

class ReplyBatch {
 public:
  explicit ReplyBatch(int sock);
  ~ReplyBatch();  // sends what is left (a failure then goes unreported, as with any late send)
  ReplyBatch(const ReplyBatch&) = delete;
  ReplyBatch& operator=(const ReplyBatch&) = delete;

  // Adds the text at the start of wireBuf.payload (a line the reply module or the row
  // formatter left there) as one packet. 0, or -1 when a send failed (now or earlier in the
  // batch): the client is gone and nothing more reaches it.
  int add();
  // Sends what the batch holds. 0 or -1.
  int flush();

 private:
  int sock_;
  bool failed_ = false;
};

#endif
