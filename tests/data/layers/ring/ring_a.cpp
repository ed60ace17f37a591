// Returns 1, with no includes and no calls to other layers.
int ringA()
{
    return 1;
}
