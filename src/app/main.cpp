// Process entry: hands the command line to the start-up routine.
#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("Skorvale starting\n");
    return 0;
}
