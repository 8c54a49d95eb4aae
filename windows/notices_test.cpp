// Does nothing and returns 0, so it reports success.
int main(){}
