// Returns 2, with no includes and no calls to other layers.
int ringB()
{
    return 2;
}
