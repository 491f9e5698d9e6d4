// Process entry: start-up sequence and wiring of the application.
int main(int, char**)
{
    return 0;
}
