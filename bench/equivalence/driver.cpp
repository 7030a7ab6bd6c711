// Hashes of level histograms (8 and 16-bit, odd counts and offsets, with
// and without a mask), of resampled planes (all eight element types, odd sizes, NaN and
// extreme samples) and of lookup-table conversions (short tables, NaN and
// huge entries), one line per case: two builds print the same lines exactly
// when they compute the same bits.
#include "dresampleplane.h"
#include "dlevellut.h"
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <vector>
static uint64_t fnv(const void* p, size_t n){ auto*b=(const unsigned char*)p; uint64_t h=1469598103934665603ull; for(size_t i=0;i<n;++i){h^=b[i];h*=1099511628211ull;} return h;}
template<typename E> void runType(const char* name, std::mt19937_64& rng){
  struct S{uint32_t sw,sh,dw,dh;};
  std::vector<S> sizes={{1,1,3,3},{2,1,4,1},{4,1,2,1},{5,5,5,5},{7,9,3,20},{37,53,11,80},{300,7,1000,3},{512,512,128,700},{256,256,1024,1024},{1000,3,7,400},{64,64,64,64},{9,1000,1000,9},{4096,8,1024,2},{33,17,99,51}};
  for(auto s:sizes){
    std::vector<E> src(size_t(s.sw)*s.sh);
    // Float planes hold values within ±1000, with every 97th sample scaled toward the type's
    // extremes and NaN at indices 5, 1018, …; integer planes are random, with multiples of 3 set
    // to max and then multiples of 5 to min, so multiples of 15 end at min.
    for(size_t i=0;i<src.size();++i){
      if constexpr(std::is_floating_point_v<E>){ double u=std::uniform_real_distribution<double>(-1,1)(rng); E v=E(u*1000); if(i%97==0) v=E(u*std::numeric_limits<E>::max()); if(i%1013==5) v=std::numeric_limits<E>::quiet_NaN(); src[i]=v; }
      else { src[i]=E(rng()); if(i%3==0) src[i]=std::numeric_limits<E>::max(); if(i%5==0) src[i]=std::numeric_limits<E>::min(); }
    }
    // Each of the first three DResizeMethod values, over the same source plane.
    for(int m=0;m<3;++m){
      std::vector<E> dst(size_t(s.dw)*s.dh, E(0));
      // Both strides equal the widths, so rows are packed.
      resamplePlane(dst.data(), s.dw, s.dh, s.dw, src.data(), s.sw, s.sh, s.sw, DResizeMethod(m));
      printf("%s %ux%u->%ux%u m%d %016llx\n",name,s.sw,s.sh,s.dw,s.dh,m,(unsigned long long)fnv(dst.data(),dst.size()*sizeof(E)));
    }
  }
}
template<typename In> void runLut(unsigned inDepth, std::mt19937_64& rng){
  // Variant 0 is a full table of plain values, 1 adds NaN and ±1e30 entries, and 2 cuts the table
  // short.
  for(unsigned outDepth: {8u,16u,32u}) for(unsigned outType: {1u,2u,3u}) for(int variant=0; variant<3; ++variant){
    DLevelHistogram in(inDepth,1), out(outDepth,outType);
    DLevelLut lut(in,out,0);
    // Later tests win: index 77 is a multiple of 7 and 11, so it ends at 1e30 rather than NaN.
    for(size_t i=0;i<lut.table.size();++i){ double v=std::uniform_real_distribution<double>(-100,70000)(rng); if(variant==1 && i%7==0) v=std::numeric_limits<double>::quiet_NaN(); if(variant==1&&i%11==0) v=1e30; if(variant==1&&i%13==0) v=-1e30; lut.table[i]=v; }
    if(variant==2) lut.table.resize(lut.table.size()/2+3);
    for(uint32_t count: {100u, 1u<<18, (1u<<18)+77, 1u<<20}){
      std::vector<In> src(count); for(auto&v:src) v=In(rng());
      // Eight bytes per sample and a 0xAB fill, so any bytes apply leaves unwritten also reach the
      // hash.
      std::vector<uint8_t> dst(size_t(count)*8, 0xAB);
      lut.apply(src.data(), dst.data(), count);
      printf("lut in%u out%u/%u v%d n%u %016llx\n",inDepth,outDepth,outType,variant,count,(unsigned long long)fnv(dst.data(),dst.size()));
    }
  }
}
template<typename T> void runHist(unsigned depth, std::mt19937_64& rng){
  // Each sample is a random word shifted right by 0, 8 or 16 bits, then cut to T.
  std::vector<T> src((1u<<20)+13); for(auto&v:src) v=T(rng()>>(rng()%3*8));
  std::vector<uint8_t> mask(src.size()); for(auto&m:mask) m=uint8_t(rng());
  // The longest read ends at 3 + 2^20 + 5 = 2^20 + 8, within the 2^20 + 13 samples.
  for(uint32_t offset: {0u,1u,3u}) for(uint32_t count: {0u,1u,7u,9u,1000u,(1u<<20)+5}) for(int masked=0;masked<2;++masked){
    DLevelHistogram h(depth,1); h.addData(src.data()+offset, count, masked? mask.data()+offset : nullptr);
    printf("hist d%u o%u n%u m%d %016llx\n",depth,offset,count,masked,(unsigned long long)fnv(h.bins.data(),h.bins.size()*4));
  }
}
// One generator with a fixed seed feeds every case in turn, so changing the order of these calls
// changes every later line.
int main(){ std::mt19937_64 rng(12345);
 runHist<uint8_t>(8,rng); runHist<uint16_t>(16,rng);
 runType<uint8_t>("u8",rng); runType<uint16_t>("u16",rng); runType<uint32_t>("u32",rng); runType<int8_t>("s8",rng); runType<int16_t>("s16",rng); runType<int32_t>("s32",rng); runType<float>("f32",rng); runType<double>("f64",rng);
 runLut<uint8_t>(8,rng); runLut<uint16_t>(16,rng);
}
