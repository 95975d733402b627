// A real image file whose block reads wait at a gate the test opens: the
// pool's opener seam wraps the format's IMAGEFILE in a GatedImageFile, so a
// test can hold back every block read (of the block-read thread and of a
// waiting reader alike) while a render looks at the file. Everything else
// is handed to the wrapped file.
#pragma once

#include <memory>

#include "foundation/locks.h"
#include "imagefiles/core/image_file.h"

struct ReadGate {
  MUTEX lock;
  CONDITION changed;
  bool closed VQ_GUARDED_BY(lock) = false;

  void Close() {
    MUTEX_LOCK l(lock);
    closed = true;
  }
  void Open() {
    {
      MUTEX_LOCK l(lock);
      closed = false;
    }
    changed.NotifyAll();
  }
  void Pass() {
    MUTEX_LOCK l(lock);
    while (closed) changed.Wait(l);
  }
};

class GatedImageFile : public IMAGEFILE {
 public:
  GatedImageFile(std::unique_ptr<IMAGEFILE> inner, ReadGate& gate)
      : IMAGEFILE(inner->Path(), inner->Distortion()), m_Inner(std::move(inner)), m_Gate(gate) {
    m_Layout = m_Inner->Layout();
    m_BlocksAcross = m_Inner->BlocksAcross();
    m_BlocksDown = m_Inner->BlocksDown();
    m_ReadOrder = m_Inner->ReadOrderKind();
    m_FlipInversion = m_Inner->FlipInversion();
    m_BlockWidth = m_Inner->BlockWidth();
    m_BytesPerBlockLine = m_Inner->BytesPerBlockLine();
    m_BlocksPerSeparation = m_Inner->BlocksPerSeparation();
    m_TotalBlocks = m_Inner->TotalBlocks();
    m_Polarity = m_Inner->Polarity();
    m_Separations = m_Inner->Separations();
    m_Inner->GetResolution(m_Resolution, false);
  }

  int ReadBlock(int block, BYTE_BUFFER& data) override {
    m_Gate.Pass();
    return m_Inner->ReadBlock(block, data);
  }
  void UnpackBlock(const ImageBlockView& block, const LineTable& lines, int byteOffset,
                   bool oneLine) override {
    m_Inner->UnpackBlock(block, lines, byteOffset, oneLine);
  }
  std::unique_ptr<LineSource> CreateLineSource(const ImageBlockView& block) override {
    return m_Inner->CreateLineSource(block);
  }
  void GetSepInfo(int n, SeparationRecord& out, bool setMember) override {
    m_Inner->GetSepInfo(n, out, setMember);
  }
  XMPHandle* GetXmp(NAMED_OBJECT& formatName) override { return m_Inner->GetXmp(formatName); }
  void Close() override { m_Inner->Close(); }
  double* GetResolution(double out[2], bool applyDistortion) override {
    return m_Inner->GetResolution(out, applyDistortion);
  }
  void SetDistortion(const double pair[2]) override {
    IMAGEFILE::SetDistortion(pair);
    m_Inner->SetDistortion(pair);
  }

 private:
  std::unique_ptr<IMAGEFILE> m_Inner;
  ReadGate& m_Gate;
};
