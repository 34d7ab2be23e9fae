// Reference program for reading: a spline text read as the fscanf reader
// read it, one fscanf per number (k and l with %d, then %lf until the end of
// the file), and nothing else.  Prints the count of numbers so that the reads
// cannot be left out.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_fscanf SPLINE\n");
        return 2;
    }
    std::FILE* fp = std::fopen(argv[1], "r");
    if (fp == nullptr) return 1;
    int k = 0, l = 0;
    long long count = std::fscanf(fp, "%d", &k) == 1;
    count += std::fscanf(fp, "%d", &l) == 1;
    double v, sum = 0.0;
    while (std::fscanf(fp, "%lf", &v) == 1) {
        sum += v;
        ++count;
    }
    std::fclose(fp);
    std::printf("%lld numbers, sum %g\n", count, sum);
    return 0;
}
